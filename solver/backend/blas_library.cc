#include "solver/backend/blas_library.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace solver {

namespace {

// OpenBLAS's own entry points, looked up at run time: the reference BLAS
// has none of them.
using ConfigFunction = char* (*)();
using ParallelFunction = int (*)();
using ThreadsFunction = void (*)(int);

template <typename F>
F openblas_function(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

// The file the loader took dgemm_ from, its links resolved.
std::string dgemm_file() {
  void* dgemm = ::dlsym(RTLD_DEFAULT, "dgemm_");
  Dl_info info{};
  if (dgemm == nullptr || ::dladdr(dgemm, &info) == 0 || info.dli_fname == nullptr) return "";
  char resolved[PATH_MAX];
  return ::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

// OpenBLAS's version: the first two words of its configuration string,
// "OpenBLAS 0.3.21 DYNAMIC_ARCH ...".
std::string openblas_version(const char* config) {
  std::string words = config;
  std::size_t first = words.find(' ');
  std::size_t second = first == std::string::npos ? first : words.find(' ', first + 1);
  return words.substr(0, second);
}

const char* parallel_words(int parallel) {
  switch (parallel) {
    case 0: return "serial";
    case 1: return "threads";
    case 2: return "OpenMP";
    default: return "unknown threading";
  }
}

}  // namespace

std::string blas_description() {
  std::string file = dgemm_file();
  if (file.empty()) return "no dgemm_ found";
  auto config = openblas_function<ConfigFunction>("openblas_get_config");
  if (config == nullptr) return "reference BLAS, " + file;
  auto parallel = openblas_function<ParallelFunction>("openblas_get_parallel");
  auto threads = openblas_function<ParallelFunction>("openblas_get_num_threads");
  std::string threading = parallel != nullptr ? parallel_words(parallel()) : "unknown threading";
  if (parallel != nullptr && parallel() != 0 && threads != nullptr) {
    int count = threads();
    threading += ", " + std::to_string(count) + (count == 1 ? " thread" : " threads");
  }
  return openblas_version(config()) + " (" + threading + "), " + file;
}

void hold_blas_to_one_thread() {
  auto parallel = openblas_function<ParallelFunction>("openblas_get_parallel");
  auto set_threads = openblas_function<ThreadsFunction>("openblas_set_num_threads");
  if (parallel != nullptr && parallel() != 0 && set_threads != nullptr) set_threads(1);
}

}  // namespace solver
