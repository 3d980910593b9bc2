// Writes the seeds of nl_header_fuzz into a directory: the first 4 KiB of
// every NL file of the corpus, and a few headers at the edges of the check.
//   nl_header_seeds DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool write_seed(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nl_header_seeds DIR\n");
    return 1;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS)) {
    if (entry.path().extension() != ".nl") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (!write_seed(directory / entry.path().filename(), head)) return 1;
    ++written;
  }
  const std::string edges[] = {
      "g3 1 1 0\n 2 1 1 0 0\n 0 0\n 0 0\n 2 2 2\n",
      "g3\r\n 1\r\n 2147483648 1\r\n 0\r\n -1 0 0\r\n",
      "g\n\n 7# 0\n\n 0 0 1#x",
      std::string(1025, 'g') + "\n",
  };
  for (const std::string& edge : edges) {
    if (!write_seed(directory / ("edge-" + std::to_string(written)), edge)) return 1;
    ++written;
  }
  std::printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
