#pragma once

#include <string_view>

namespace service {

// The solve-service command line:
//   solve-service init DIR [--address A]
//   solve-service serve DIR [--address A] [--port P] [--time-limit S]
//                           [--kill-grace S] [--token-file PATH]
//                           [--solver PROGRAM [ARGS...]]
// --solver takes every argument after it. --help or -h among the words
// before it prints the command's usage instead (see help.h). "ERROR: ..."
// lines go to standard error; serve listens on the address init recorded
// in DIR (see init.h), prints "listening on A:P" to standard output once
// listening, reloads its certificate, key and token file on SIGHUP, and
// runs until SIGINT or SIGTERM.

// Runs the command; default_token is the ready token expected unless
// --token-file names another. Returns the exit status (0 or 1).
int run_service(int argc, char** argv, std::string_view default_token);

}  // namespace service
