// Writes the seeds of reply_code_fuzz into a directory: 8-byte reply fields
// as a service sends them, and the edges of the parse.
//   reply_code_seeds DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reply_code_seeds DIR\n");
    return 1;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  const std::string seeds[] = {
      std::string("0\0\0\0\0\0\0\0", 8), std::string(" 2\0\0\0\0\0\0", 8), "OK",
      "-1", "12345678", "2147483647", "-2147483648", "2147483648", "\t\n+7x", "0\0" "5",
  };
  int written = 0;
  for (const std::string& seed : seeds) {
    std::ofstream out(directory / ("reply-" + std::to_string(written)), std::ios::binary);
    out << seed;
    if (!out) return 1;
    ++written;
  }
  std::printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
