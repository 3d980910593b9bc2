// Writes the seed corpus of upload_reader_fuzz into a directory: every NL
// file of the corpus up to 64 KiB, compressed twice as the client packs it,
// behind two bytes that choose 16384-byte chunks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "service/exchange/codec.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: upload_reader_seeds DIR\n");
    return 1;
  }
  std::filesystem::create_directories(argv[1]);
  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS)) {
    if (entry.path().extension() != ".nl" || entry.file_size() > 65536) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string packed;
    if (!service::compress_passes(model, 2, &packed)) return 1;
    std::ofstream out(std::filesystem::path(argv[1]) / entry.path().filename(),
                      std::ios::binary);
    out << std::string("\xff\x3f", 2) << packed;
    if (!out) return 1;
    ++written;
  }
  std::printf("%d seeds in %s\n", written, argv[1]);
  return written > 0 ? 0 : 1;
}
