#include "tests/support/client_run.h"

#include "client/front/run.h"
#include "tests/support/console_capture.h"
#include "tests/support/environment.h"
#include "tests/support/process.h"

const std::string TestToken = [] {
  std::string token;
  for (int i = 0; i < 16; ++i) token += "0123456789abcdef";
  return token;
}();

const std::string TestApiKey = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

ServiceSettings peer_settings(std::uint16_t port, const std::string& ca_pem,
                              const std::string& address) {
  ServiceSettings settings;
  settings.address = hold_text(address);
  settings.port = port;
  settings.ready_token = hold_text(TestToken);
  settings.trust_anchors = ca_pem;
  return settings;
}

ClientRun run_client_in_process(const std::vector<std::string>& args,
                                const ServiceSettings& settings, const Clock& clock) {
  set_environment("SOLVE_API_KEY", TestApiKey);
  std::vector<const char*> argv = {"solve-client"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  ClientRun run;
  ConsoleCapture console;
  run.status = run_client_with(argv, settings, clock);
  run.out = split_lines(console.out_unstamped());
  // The blank line, the four banner lines, the command echo and the start time.
  constexpr std::size_t StartLines = 7;
  run.out.erase(run.out.begin(), run.out.begin() + std::min(StartLines, run.out.size()));
  run.err = split_lines(console.err_unstamped());
  return run;
}
