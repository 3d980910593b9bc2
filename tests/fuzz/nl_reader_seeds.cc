// Writes the NL corpus's smaller files (up to 100 kB, so that the fuzzer
// runs many inputs a second) into a fuzz corpus directory as the NL
// reader's seeds.
//   nl_reader_seeds DIR
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS, ec)) {
    if (entry.path().extension() != ".nl" || entry.file_size() > 100000) continue;
    std::filesystem::copy_file(entry.path(), std::filesystem::path(argv[1]) / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return 1;
  }
  return ec ? 1 : 0;
}
