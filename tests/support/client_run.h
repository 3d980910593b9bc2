#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/exchange/clock.h"
#include "client/exchange/settings.h"

// A ready token for tests, not the built-in one.
extern const std::string TestToken;
// The API key tests put in SOLVE_API_KEY.
extern const std::string TestApiKey;

// Settings that reach a test peer on 127.0.0.1:port trusting ca_pem.
ServiceSettings peer_settings(std::uint16_t port, const std::string& ca_pem,
                              const std::string& address = "127.0.0.1");

struct ClientRun {
  int status = -1;
  std::vector<std::string> out;  // stdout lines after the start lines, unstamped
  std::vector<std::string> err;  // stderr lines, unstamped
};

// Runs the client in this process on model_path with TestApiKey set.
ClientRun run_client_in_process(const std::vector<std::string>& args,
                                const ServiceSettings& settings, const Clock& clock);
