// What only the Windows build does: its path grammar, text mode, the
// backslash in the solution path, and the socket layer.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/exchange/socket_layer.h"
#include "client/exchange/solution.h"
#include "client/model/model_path.h"
#include "client/model/nl_header.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(WindowsPaths, SolutionPathUsesBackslashes) {
  const std::string cwd = std::filesystem::current_path().string();
  // Expected: forward slashes turn into backslashes, a relative name is put under the current
  // directory, a stream suffix is dropped and the extension becomes .sol.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\work\\plant.nl", "C:\\work\\plant.sol"},
      {"C:/work/plant.nl", "C:\\work\\plant.sol"},
      // A root directory already ends in a backslash: two in a row.
      {"C:\\plant.nl", "C:\\\\plant.sol"},
      {"plant.nl", cwd + "\\plant.sol"},
      {"C:\\work\\plant.nl:stream", "C:\\work\\plant.sol"},
  };
  for (const auto& [model, want] : cases) EXPECT_EQ(solution_path_for(model), want) << model;
}

TEST(WindowsPaths, DrivesStreamsAndBothSeparators) {
  // input, the path expected after normalization, and whether normalize_model_path should return
  // true.
  struct Case {
    std::string input, want_path;
    bool passes;
  };
  // A name with no name part before the extension, such as a bare drive or a trailing separator,
  // becomes ".nl" and fails. An uppercase .NL, or .nl only inside a stream name, fails with the
  // path left unchanged.
  const Case cases[] = {
      {"plant.nl:stream", "plant.nl:stream", true},  // the stream name is not the extension
      {"model:stream", "model.nl", true},            // ".nl" goes before it, the stream is dropped
      {"D:model", "D:model.nl", true},
      {"D:", "D:.nl", false},
      {"C:\\dir\\model", "C:\\dir\\model.nl", true},
      {"C:\\dir.nl\\model", "C:\\dir.nl\\model.nl", true},
      {"dir\\", "dir\\.nl", false},
      {"C:\\x.NL:s", "C:\\x.NL:s", false},
      {"a.txt:x.nl", "a.txt:x.nl", false},
  };
  for (const Case& c : cases) {
    ModelPath path = c.input;
    // A fresh capture per case holds that case's console output only while the case runs.
    ConsoleCapture console;
    EXPECT_EQ(normalize_model_path(path), c.passes) << c.input;
    EXPECT_EQ(path, c.want_path) << c.input;
  }
  // Stem and extension ignore the drive, the directories and a stream suffix.
  EXPECT_EQ(path_stem("C:\\a\\plant.nl:stream"), "plant");
  EXPECT_EQ(path_extension("D:model.nl"), ".nl");
}

TEST(WindowsPaths, NothingThereIncludesInvalidNames) {
  TempDir dir;
  for (const std::string& path :
       {dir.file("missing.nl"), dir.file("no\\such\\dir\\m.nl"), dir.file("bad?name.nl")}) {
    ConsoleCapture console;
    EXPECT_FALSE(model_exists(path)) << path;
    EXPECT_EQ(console.err_unstamped(), "ERROR: File " + path + " does not exist.\n") << path;
  }
}

TEST(WindowsTextMode, CrlfReadsAsOneLineEnd) {
  TempDir dir;
  // The third case's error shows the comment line without a trailing \r, so the CR went with the
  // line end.
  const std::pair<std::string, std::string> cases[] = {
      {"g3 1 1 0\r\n 2 2 1\r\n 2 1\r\n 0 0\r\n 2 2 2\r\n", ""},
      {"g3\r\n 2\r\n 0 0\r\n 0\r\n 0 0 0\r\n", "ERROR: Linear problems are currently not supported.\n"},
      {"g3\r\n 2\r\n # only a comment\r\n", "ERROR: Invalid line format:  # only a comment\n"},
  };
  for (const auto& [content, want_error] : cases) {
    const std::string path = dir.write("m.nl", content);
    ConsoleCapture console;
    // check_nl_header should return true exactly when no error line is expected.
    EXPECT_EQ(check_nl_header(path), want_error.empty()) << content;
    EXPECT_EQ(console.err_unstamped(), want_error) << content;
  }
}

TEST(WindowsSockets, StartAndCleanUp) {
  // The socket layer is started before any socket is opened and cleaned up only after the socket
  // is closed.
  ASSERT_TRUE(start_socket_layer());
  const SocketHandle socket = open_stream_socket();
  EXPECT_NE(socket, NoSocket);
  close_socket(socket);
  clean_up_socket_layer();
}

}  // namespace
