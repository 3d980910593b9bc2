// Writes the seeds of solution_decode_fuzz into a directory: the first
// 4 KiB of every NL file of the corpus compressed one to three times, a
// stream cut short, and zero bombs just within and past the target's 64 KiB
// pass limit.
//   solution_decode_seeds DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/zero_bomb.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: solution_decode_seeds DIR\n");
    return 1;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  int written = 0;
  const auto write_seed = [&](const std::string& content) {
    std::ofstream out(directory / ("seed-" + std::to_string(written++)), std::ios::binary);
    out << content;
    return static_cast<bool>(out);
  };
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS)) {
    if (entry.path().extension() != ".nl") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    for (int pass = 1; pass <= 3; ++pass) {
      text = zlib_compress(text);
      if (!write_seed(text)) return 1;
    }
    if (!write_seed(text.substr(0, text.size() / 2))) return 1;
  }
  if (!write_seed(zero_bomb(1 << 16, 3)) || !write_seed(zero_bomb((1 << 16) + 1, 3))) return 1;
  std::printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
