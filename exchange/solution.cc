#include "exchange/solution.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "client/console.h"
#include "exchange/wire.h"
#include "model/codec.h"

namespace {

// A file that is removed unless it was renamed into place.
struct TemporaryFile {
  std::string path;
  int fd = -1;

  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Creates a new file in target's directory, with the permissions a plain
// create of target would get. Its name does not grow with target's, so any
// name that fits the directory works.
bool create_temporary_beside(const std::string& target, TemporaryFile* file) {
  static std::atomic<unsigned> counter{0};
  const std::string directory = target.substr(0, target.rfind('/') + 1);
  for (int tries = 0; tries < 100; ++tries) {
    const std::string path = directory + ".solve-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + ".tmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file->path = path;
      file->fd = fd;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Makes the temporary file the solution: data on disk first, then the rename.
bool commit_solution(TemporaryFile& file, const std::string& solution_path) {
  if (::fsync(file.fd) != 0) return false;
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return false;
  if (std::rename(file.path.c_str(), solution_path.c_str()) != 0) return false;
  file.path.clear();
  return true;
}

// Field 12: everything until the service closes the connection.
Payload receive_result_payload(SSL* tls) {
  Payload payload;
  for (;;) {
    const int result = read_some(tls, TransferChunk, &payload);
    if (result == 0) break;
    if (result < 0) {
      log_error("Could not receive data.");
      break;
    }
  }
  return payload;
}

}  // namespace

std::optional<std::string> solution_path_for(const ModelPath& model_path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(model_path, error);
  if (error) {
    log_error("Cannot make " + model_path + " an absolute path: " + error.message() + ".");
    return std::nullopt;
  }
  std::string directory = absolute.parent_path().string();
  // A model in "/" gives "/plant.sol": a leading "//" means something else
  // to some systems.
  if (!directory.ends_with('/')) directory.push_back('/');
  return directory + path_stem(model_path) + ".sol";
}

std::string solve_status_line(const std::string& solution) {
  return solution.substr(0, solution.find('\n'));
}

bool receive_solution(Connection& connection, const std::string& solution_path) {
  read_fixed_field(connection.tls, ResultHeaderWidth);
  const FixedField digest = read_fixed_field(connection.tls, DigestWidth);

  TemporaryFile file;
  if (!create_temporary_beside(solution_path, &file)) {
    log_error("Unable to open file: " + solution_path);
    return false;
  }
  Payload payload = receive_result_payload(connection.tls);
  if (md5_hex(payload) != digest.bytes) {
    log_error("MD5 of compressed sol content does not match expected MD5.");
    return false;
  }
  if (!decode_solution_payload(&payload)) return false;
  if (payload.empty()) {
    log_error("Solution file is empty.");
    return false;
  }
  if (!write_all(file.fd, payload) || !commit_solution(file, solution_path)) {
    log_error("Failed to write solution file: " + solution_path);
    return false;
  }
  log_info("Solution file received: " + solution_path);
  log_info("Solve status: " + solve_status_line(payload));
  return true;
}
