#pragma once

#include <string>

namespace service {

// A solver parses hostile input, so it runs confined with Landlock (Linux
// 5.13 and later): it may read, write and make files in its job folder;
// read and run what is under /usr, /lib, /lib64, /bin and /etc and in its
// own program's folder; read and write /dev/null. Nothing else of the file
// system (nl-solve needs no /proc), the service's folder (keys, accounts)
// least of all. A solver kept in the service's folder would open it up.

// Whether this kernel confines solvers; when it does not, *why says so
// ("this kernel has no Landlock (...)"). Asked of the kernel once.
bool solver_confinement_available(std::string* why);

// A Landlock ruleset (a file descriptor, close-on-exec) for a solver in
// job_directory started as program (a path, or a name found on the PATH),
// for confine_self in its child. -1 with the reason in *error when the
// kernel has no Landlock or a folder of the rules cannot be opened.
int make_solver_ruleset(const std::string& job_directory, const std::string& program,
                        std::string* error);

// In the child between fork and exec (async-signal-safe): no new privileges
// from here on, and the rules of ruleset_fd on this process and whatever it
// starts. False when the kernel refused.
bool confine_self(int ruleset_fd);

}  // namespace service
