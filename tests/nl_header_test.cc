#include "client/model/nl_header.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SplitTokens, SplitsOnEveryKindOfWhitespace) {
  using Tokens = std::vector<std::string>;
  EXPECT_EQ(split_tokens(" 2 1\t# nonlinear\r"), (Tokens{"2", "1", "#", "nonlinear"}));
  EXPECT_EQ(split_tokens("0 0\r"), (Tokens{"0", "0"}));
  EXPECT_EQ(split_tokens(" \t\r\v\f"), Tokens{});
  EXPECT_EQ(split_tokens(""), Tokens{});
  EXPECT_EQ(split_tokens("a"), Tokens{"a"});
}

#ifdef _WIN32
// Text mode reads CRLF as one line end.
const std::string LeftOfCrlf = "";
#else
// There is no text mode: the carriage return stays in the line.
const std::string LeftOfCrlf = "\r";
#endif

constexpr char Line1[] = "g3 1 1 0\t# problem test\n";
constexpr char Line2[] = " 2 2 1 0 0\t# vars, constraints, objectives, ranges, eqns\n";
constexpr char Line4[] = " 0 0\t# network constraints: nonlinear, linear\n";

std::string header(const std::string& line3, const std::string& line5) {
  return std::string(Line1) + Line2 + line3 + Line4 + line5;
}

struct HeaderCase {
  std::string name;
  std::string content;
  std::string want_error;  // "" when the header passes
};

TEST(CheckNlHeader, TableOfHeaders) {
  const std::string nonlinear3 = " 2 1\t# nonlinear constraints, objectives\n";
  const std::string nonlinear5 = " 2 2 2\t# nonlinear vars in constraints, objectives, both\n";
  const std::string linear3 = " 0 0\t# nonlinear constraints, objectives\n";
  const std::string linear5 = " 0 0 0\t# nonlinear vars\n";
  const std::string linear = "ERROR: Linear problems are currently not supported.\n";
  const HeaderCase cases[] = {
      {"nonlinear", header(nonlinear3, nonlinear5) + "C0\nn0\n", ""},
      {"line3 zero one passes", header(" 0 1\n", nonlinear5), ""},
      {"negative counts are non-zero", header(" -1 0\n", " 0 -2 0\n"), ""},
      {"fifth line without newline", header(nonlinear3, " 1 0 0"), ""},
      {"suffix after digits ignored", header(" 7# 0\n", " 0 0 1#x\n"), ""},
      {"line3 linear", header(linear3, nonlinear5), linear},
      {"line5 linear", header(" 0 1\n", linear5), linear},
      {"line3 comment only", header("# nonlinear constraints\n", nonlinear5),
       "ERROR: Invalid line format: # nonlinear constraints\n"},
      {"line3 one and x", header(" 1 x\n", nonlinear5), "ERROR: Invalid line format:  1 x\n"},
      {"line3 one token", header(" 1\n", nonlinear5), "ERROR: Invalid line format:  1\n"},
      {"line3 blank", header("   \n", nonlinear5), "ERROR: Invalid line format:    \n"},
      {"line5 two tokens", header(nonlinear3, " 1 1\n"), "ERROR: Invalid line format:  1 1\n"},
      {"line5 empty", header(nonlinear3, "\n"), "ERROR: Invalid line format: \n"},
      {"out of range", header(" 2147483648 0\n", nonlinear5),
       "ERROR: Invalid line format:  2147483648 0\n"},
      {"crlf keeps the carriage return in the message", "g3\r\n 1\r\n x 0\r\n",
       "ERROR: Invalid line format:  x 0" + LeftOfCrlf + "\n"},
      {"crlf header passes", "g3 1 1 0\r\n 2 2 1\r\n 2 1\r\n 0 0\r\n 2 2 2\r\n", ""},
      {"crlf linear", "g3\r\n 2\r\n 0 0\r\n 0\r\n 0 0 0\r\n", linear},
      {"three lines linear before four lines", std::string(Line1) + Line2 + linear3, linear},
  };
  for (const HeaderCase& c : cases) {
    TempDir dir;
    const std::string path = dir.write("m.nl", c.content);
    ConsoleCapture console;
    const bool ok = check_nl_header(path);
    EXPECT_EQ(ok, c.want_error.empty()) << c.name;
    EXPECT_EQ(console.err_unstamped(), c.want_error) << c.name;
    EXPECT_EQ(console.out(), "") << c.name;
  }
}

TEST(CheckNlHeader, ShortOrUnreadableFiles) {
  TempDir dir;
  const std::string nonlinear3 = " 2 1\n";
  const struct {
    std::string name;
    std::string content;
  } short_files[] = {
      {"empty", ""},
      {"four lines", std::string(Line1) + Line2 + nonlinear3 + Line4},
      {"three lines", std::string(Line1) + Line2 + nonlinear3},
  };
  for (const auto& c : short_files) {
    const std::string path = dir.write(c.name + ".nl", c.content);
    ConsoleCapture console;
    EXPECT_FALSE(check_nl_header(path)) << c.name;
    EXPECT_EQ(console.err_unstamped(), "ERROR: Error reading file: " + path + "\n") << c.name;
  }

  const std::string directory = dir.file("x.nl");
  std::filesystem::create_directory(directory);
  std::vector<std::string> unopenable = {directory, dir.file("missing.nl")};
#ifndef _WIN32
  // Links need privileges on Windows.
  std::filesystem::create_symlink(dir.file("missing.nl"), dir.file("dangling.nl"));
  unopenable.push_back(dir.file("dangling.nl"));
#endif
  for (const std::string& path : unopenable) {
    ConsoleCapture console;
    EXPECT_FALSE(check_nl_header(path)) << path;
    EXPECT_EQ(console.err_unstamped(), "ERROR: Failed to open file: " + path + "\n") << path;
  }
}

TEST(CheckNlHeader, HeaderLinesAreBounded) {
  const std::string nonlinear3 = " 2 1\n";
  const std::string nonlinear5 = " 2 2 2\n";
  const std::string longest(MaxHeaderLineBytes, 'z');
  const std::string counts3 = " 2 1" + std::string(MaxHeaderLineBytes - 4, ' ');
  const HeaderCase cases[] = {
      {"every line at the bound",
       longest + "\n" + longest + "\n" + counts3 + "\n" + longest + "\n" + nonlinear5, ""},
      {"line 1 one byte over", longest + "z\n" + Line2 + nonlinear3 + Line4 + nonlinear5,
       "ERROR: Invalid line format: " + longest + "\n"},
      {"line 4 over", std::string(Line1) + Line2 + nonlinear3 + longest + "zzz\n" + nonlinear5,
       "ERROR: Invalid line format: " + longest + "\n"},
      {"line 3 over after good counts", std::string(Line1) + Line2 + counts3 + " \n" + Line4 +
       nonlinear5, "ERROR: Invalid line format: " + counts3 + "\n"},
      {"last line over without a line feed", header(nonlinear3, " 1 1 1" + longest),
       "ERROR: Invalid line format:  1 1 1" + longest.substr(6) + "\n"},
  };
  for (const HeaderCase& c : cases) {
    TempDir dir;
    const std::string path = dir.write("m.nl", c.content);
    ConsoleCapture console;
    EXPECT_EQ(check_nl_header(path), c.want_error.empty()) << c.name;
    EXPECT_EQ(console.err_unstamped(), c.want_error) << c.name;
  }
}

TEST(CheckNlHeader, ALongFileWithoutLineFeedsIsNotReadWhole) {
  // 64 MiB in one line: refused after its first MaxHeaderLineBytes.
  TempDir dir;
  const std::string path = dir.file("m.nl");
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string piece(1 << 20, '7');
    for (int i = 0; i < 64; ++i) std::fwrite(piece.data(), 1, piece.size(), file);
    std::fclose(file);
  }
  ConsoleCapture console;
  EXPECT_FALSE(check_nl_header(path));
  EXPECT_EQ(console.err_unstamped(),
            "ERROR: Invalid line format: " + std::string(MaxHeaderLineBytes, '7') + "\n");
}

#ifndef _WIN32
TEST(CheckNlHeader, OnlyARegularFileOpens) {
  TempDir dir;
  // A FIFO nobody writes to would block an ordinary open for ever.
  const std::string fifo = dir.file("fifo.nl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.nl"));
  std::filesystem::create_symlink("/dev/null", dir.file("null.nl"));
  for (const std::string& path : {fifo, dir.file("zero.nl"), dir.file("null.nl")}) {
    ConsoleCapture console;
    EXPECT_FALSE(check_nl_header(path)) << path;
    EXPECT_EQ(console.err_unstamped(), "ERROR: Failed to open file: " + path + "\n") << path;
  }
  // A link to a regular file is that file.
  const std::string real = dir.write("real.nl", header(" 2 1\n", " 2 2 2\n"));
  std::filesystem::create_symlink(real, dir.file("link.nl"));
  ConsoleCapture console;
  EXPECT_TRUE(check_nl_header(dir.file("link.nl")));
}
#endif

// The corpus's SOURCES.md table says, for each file, whether it is linear.
std::map<std::string, bool> corpus_linearity() {
  std::map<std::string, bool> linear_by_file;
  std::istringstream table(read_text_file(std::string(SOLVE_NL_CORPUS) + "/SOURCES.md"));
  std::string row;
  while (std::getline(table, row)) {
    std::vector<std::string> cells;
    std::istringstream cell_stream(row);
    for (std::string cell; std::getline(cell_stream, cell, '|');) {
      const std::vector<std::string> words = split_tokens(cell);
      cells.push_back(words.empty() ? "" : words[0]);
    }
    // Rows look like: | file | bytes | fmt | linear? | ...
    if (cells.size() > 4 && cells[1].ends_with(".nl") &&
        (cells[4] == "linear" || cells[4] == "nonlinear")) {
      linear_by_file.emplace(cells[1], cells[4] == "linear");
    }
  }
  return linear_by_file;
}

TEST(CheckNlHeader, AgreesWithTheCorpusOnWhichModelsAreLinear) {
  const std::map<std::string, bool> linear_by_file = corpus_linearity();
  ASSERT_GT(linear_by_file.size(), 20u);
  for (const auto& [name, is_linear] : linear_by_file) {
    ConsoleCapture console;
    EXPECT_EQ(check_nl_header(std::string(SOLVE_NL_CORPUS) + "/" + name), !is_linear)
        << name << " " << console.err();
    if (is_linear) {
      EXPECT_EQ(console.err_unstamped(), "ERROR: Linear problems are currently not supported.\n")
          << name;
    }
  }
}

}  // namespace
