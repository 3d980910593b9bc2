#include "service/jobs/confine.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace service {

namespace {

using Access = std::uint64_t;

// The rights of Landlock's first version; later ones add a right each.
constexpr Access ReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr Access ReadDir = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr Access Execute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr Access WriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr Access FirstVersionRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr Access ReadAndRun = ReadFile | ReadDir | Execute;
constexpr Access FileRights = ReadFile | WriteFile | Execute;  // what a rule on a file may hold

// Landlock's version on this kernel, or -errno; asked once.
int landlock_version() {
  static std::once_flag asked;
  static int version = 0;
  std::call_once(asked, [] {
    long got = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                         LANDLOCK_CREATE_RULESET_VERSION);
    version = got < 0 ? -errno : static_cast<int>(got);
  });
  return version;
}

// Every file system right this kernel's Landlock knows, so that each is
// denied where no rule grants it.
Access handled_rights(int version) {
  Access rights = FirstVersionRights;
  if (version >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (version >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
#ifdef LANDLOCK_ACCESS_FS_IOCTL_DEV
  if (version >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
#endif
  return rights;
}

// The file the PATH gives for a bare program name; the name itself when
// it is a path or not found.
std::string program_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

// Adds a rule granting rights (within handled) on path; a path that does
// not exist (no /lib64 here) needs no rule. False with *error otherwise.
bool allow_path(int ruleset, const std::string& path, Access rights, Access handled,
                std::string* error) {
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = "cannot open " + path + " for the solver's rules: " + std::strerror(errno);
    return false;
  }
  struct landlock_path_beneath_attr rule {};
  rule.parent_fd = fd;
  rule.allowed_access = rights & handled;
  if (!std::filesystem::is_directory(path)) rule.allowed_access &= FileRights;
  long added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  int failure = errno;
  ::close(fd);
  if (added != 0) {
    *error = "cannot add the solver's rule on " + path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace

bool solver_confinement_available(std::string* why) {
  int version = landlock_version();
  if (version > 0) return true;
  *why = std::string("this kernel has no Landlock (") + std::strerror(-version) + ")";
  return false;
}

int make_solver_ruleset(const std::string& job_directory, const std::string& program,
                        std::string* error) {
  if (!solver_confinement_available(error)) return -1;
  Access handled = handled_rights(landlock_version());
  struct landlock_ruleset_attr attributes {};
  attributes.handled_access_fs = handled;
  int ruleset = static_cast<int>(
      ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleset < 0) {
    *error = std::string("cannot make the solver's Landlock rules: ") + std::strerror(errno);
    return -1;
  }
  ::fcntl(ruleset, F_SETFD, FD_CLOEXEC);
  std::string own_folder = std::filesystem::path(program_path(program)).parent_path().string();
  struct Rule {
    std::string path;
    Access rights;
  };
  std::vector<Rule> rules = {
      {job_directory, handled & ~Execute},
      {"/usr", ReadAndRun},
      {"/lib", ReadAndRun},
      {"/lib64", ReadAndRun},
      {"/bin", ReadAndRun},
      {"/etc", ReadAndRun},
      {"/dev/null", ReadFile | WriteFile},
      {own_folder.empty() ? "." : own_folder, ReadAndRun},
  };
#if defined(__SANITIZE_ADDRESS__)
  // A solver built with AddressSanitizer, as the tests of such a build run
  // it, reads /proc/self/maps as it starts; only that build opens /proc.
  rules.push_back({"/proc", ReadFile | ReadDir});
#endif
  for (const Rule& rule : rules) {
    if (!allow_path(ruleset, rule.path, rule.rights, handled, error)) {
      ::close(ruleset);
      return -1;
    }
  }
  return ruleset;
}

bool confine_self(int ruleset_fd) {
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) == 0;
}

}  // namespace service
