#include "client/model/model_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char ExtensionError[] = "ERROR: File extension must be '.nl'.\n";

TEST(PathParts, ExtensionAndStem) {
  struct Case {
    std::string path, extension, stem;
  };
  const Case cases[] = {
      {"plant.nl", ".nl", "plant"},   {"dir/plant.nl", ".nl", "plant"},
      {"plant", "", "plant"},         {"a.b.nl", ".nl", "a.b"},
      {".nl", "", ".nl"},             {".nl.nl", ".nl", ".nl"},
      {".", "", "."},                 {"..", "", ".."},
      {"dir/", "", ""},               {"", "", ""},
      {"x.", ".", "x"},               {"/abs/m.NL", ".NL", "m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
  }
}

TEST(NormalizeModelPath, AppendsAndChecksTheExtension) {
  struct Case {
    std::string input, want_path, want_error;
  };
  const Case cases[] = {
      {"plant.nl", "plant.nl", ""},
      {"plant", "plant.nl", ""},
      {"dir/model", "dir/model.nl", ""},
      {".nl", ".nl.nl", ""},
      {"-v", "-v.nl", ""},
      {"--Version", "--Version.nl", ""},
      {"plant.NL", "plant.NL", ExtensionError},
      {"plant.txt", "plant.txt", ExtensionError},
      {"plant.nl.gz", "plant.nl.gz", ExtensionError},
      {"dir/", "dir/.nl", ExtensionError},
      {"", ".nl", ExtensionError},
  };
  for (const Case& c : cases) {
    ModelPath path = c.input;
    ConsoleCapture console;
    EXPECT_EQ(normalize_model_path(path), c.want_error.empty()) << c.input;
    EXPECT_EQ(path, c.want_path) << c.input;
    EXPECT_EQ(console.err_unstamped(), c.want_error) << c.input;
  }
}

TEST(ModelExists, AnswersForWhatIsThere) {
  TempDir dir;
  const std::string file = dir.write("m.nl", "g3\n");
  std::filesystem::create_directory(dir.file("x.nl"));
  struct Case {
    std::string path;
    bool exists;
  };
  std::vector<Case> cases = {
      {file, true},
      {dir.file("x.nl"), true},
      {dir.file("gone.nl"), false},
      {dir.file("no/such/dir/m.nl"), false},
      {file + "/below.nl", false},  // a file where a directory should be
  };
#ifndef _WIN32
  // Links need privileges on Windows.
  std::filesystem::create_symlink(file, dir.file("link.nl"));
  std::filesystem::create_symlink(dir.file("gone.nl"), dir.file("dangling.nl"));
  cases.push_back({dir.file("link.nl"), true});
  cases.push_back({dir.file("dangling.nl"), false});
#endif
  for (const Case& c : cases) {
    ConsoleCapture console;
    EXPECT_EQ(model_exists(c.path), c.exists) << c.path;
    EXPECT_EQ(console.err_unstamped(),
              c.exists ? "" : "ERROR: File " + c.path + " does not exist.\n")
        << c.path;
  }
}

#ifndef _WIN32
TEST(ModelExists, ReportsAQueryThatFailsForAnotherReason) {
  TempDir dir;
  // A link that points at itself cannot be followed: ELOOP, not absence.
  std::filesystem::create_symlink(dir.file("loop.nl"), dir.file("loop.nl"));
  ConsoleCapture console;
  EXPECT_FALSE(model_exists(dir.file("loop.nl")));
  EXPECT_EQ(console.err_unstamped().rfind("ERROR: Cannot check file " + dir.file("loop.nl") + ": ", 0),
            0u)
      << console.err();
}
#endif

}  // namespace
