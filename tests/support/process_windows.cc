/*
 * Windows version of run_process. It quotes the arguments into one command line and builds an
 * environment block from ours plus the options' changes. It then starts the program with standard
 * input on NUL and both outputs on pipes, reads both pipes until they close, and waits for the
 * exit code. CRLF line ends in the output are turned into "\n" before returning.
 */
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

namespace {

// One argument quoted as the C runtime splits a command line.
std::string quoted(const std::string& arg) {
  // Arguments with no space, tab or quote pass unchanged; an empty one still needs quotes to
  // arrive as an empty argument.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows. Before a quote each one is doubled and one
    // more escapes the quote, so a\"b becomes "a\\\"b".
    if (c == '"') text.append(backslashes * 2 + 1, '\\');
    else text.append(backslashes, '\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(backslashes * 2, '\\');
  text.push_back('"');
  return text;
}

// Our environment with the options' changes, as CreateProcess takes it.
std::string environment_block(const ProcessOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = _environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The search for '=' starts at index 1, so a name that itself begins with '=' keeps that first
    // character.
    const std::size_t equals = text.find('=', 1);
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // The options apply last: a value overrides the inherited one, and nullopt removes the name.
  for (const auto& [name, value] : options.env) {
    if (value) variables[name] = *value;
    else variables.erase(name);
  }
  std::string block;
  // Each name=value ends with a NUL, and one extra NUL ends the whole block.
  for (const auto& [name, value] : variables) block += name + "=" + value + '\0';
  block.push_back('\0');
  return block;
}

void read_all(HANDLE pipe, std::string* sink) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink->append(buffer, got);
}

// Text-mode output ends its lines with CRLF; the tests compare "\n" lines.
std::string without_carriage_returns_before_newlines(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result.push_back(text[i]);
  }
  return result;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // The parent's read ends are made non-inheritable, so the child inherits only the write ends and
  // NUL.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;

  std::string command_line;
  for (const std::string& arg : args) {
    if (!command_line.empty()) command_line.push_back(' ');
    command_line += quoted(arg);
  }
  std::string environment = environment_block(options);
  PROCESS_INFORMATION process{};
  // bInheritHandles TRUE passes the pipe and NUL handles to the child. args[0] goes into the
  // command line as the name the child sees, while program gives the file to run.
  const BOOL started = CreateProcessA(
      program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, environment.data(),
      options.working_dir.empty() ? nullptr : options.working_dir.c_str(), &startup, &process);
  // The parent's copies of the write ends close at once, so the reads below end when the child's
  // copies close.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_input);
  ProcessResult result;
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("CreateProcess failed for " + program);
  }
  // Standard error is read on its own thread while this thread reads standard output, so neither
  // pipe can fill up and block the child.
  std::thread err_reader(read_all, err_read, &result.err);
  read_all(out_read, &result.out);
  err_reader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  // Every exit code is reported as is, so unlike the POSIX version the status is never -1 for an
  // abnormal end.
  result.status = static_cast<int>(exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(out_read);
  CloseHandle(err_read);
  result.out = without_carriage_returns_before_newlines(result.out);
  result.err = without_carriage_returns_before_newlines(result.err);
  return result;
}
