#include "client/front/run.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "client/console/console.h"
#include "client/exchange/connection.h"
#include "client/exchange/socket_layer.h"
#include "client/exchange/solution.h"
#include "client/exchange/submission.h"
#include "client/front/api_key.h"
#include "client/model/model_path.h"
#include "client/model/nl_header.h"
#include "client/model/packing.h"

namespace {

bool is_version_request(std::string_view arg) { return arg == "-v" || arg == "--version"; }

void print_start_lines(std::span<const char* const> args) {
  write_out_line("");
  print_banner(false);
  echo_command_line(args);
  log_info("Start time: " + wall_clock_text());
}

// Steps 6 to 9: connect, submit, receive, close. Every path releases the
// connection; the packed model goes as soon as it is uploaded.
int exchange_with_service(const std::string& solution_path, const std::string& api_key,
                          PackedModel& packed, const ServiceSettings& settings,
                          const Clock& clock) {
  if (!start_socket_layer()) return ExitStop;
  std::optional<Connection> connection = connect_with_retry(settings, clock);
  if (!connection) return ExitStop;
  // Each stop of the exchange has closed or dropped the connection; the
  // socket layer goes with the process, as after the other stops.
  if (!run_submission(*connection, settings, api_key, packed, clock)) return ExitStop;
  const bool received = receive_solution(*connection, solution_path);
  write_out_line("");
  close_connection(*connection);
  clean_up_socket_layer();
  return received ? ExitSuccess : ExitStop;
}

int run_steps(std::span<const char* const> args, const ServiceSettings& settings,
              const Clock& clock) {
  if (args.size() < 2) {
    write_err_line(std::string("Usage: ") + (args.empty() ? "solve-client" : args[0]) +
                   " <file_path> ");
    return ExitStop;
  }
  if (args.size() == 2 && is_version_request(args[1])) {
    print_banner(true);
    return ExitSuccess;
  }
  print_start_lines(args);

  ModelPath model_path = args[1];
  if (!normalize_model_path(model_path)) return ExitStop;
  if (!model_exists(model_path)) return ExitStop;
  if (!check_nl_header(model_path)) return ExitStop;
  const std::optional<std::string> api_key = read_api_key();
  if (!api_key) return ExitStop;
  std::optional<PackedModel> packed = pack_model(model_path);
  if (!packed) return ExitStop;
  // The service charges a solve once the key is accepted: a folder that
  // cannot take the solution is found out before that.
  const std::optional<std::string> solution_path = solution_path_for(model_path);
  if (!solution_path || !check_solution_folder(*solution_path)) return ExitStop;
  return exchange_with_service(*solution_path, *api_key, *packed, settings, clock);
}

}  // namespace

int run_client(std::span<const char* const> args) {
  return run_client_with(args, built_in_service_settings(), real_clock());
}

int run_client_with(std::span<const char* const> args, const ServiceSettings& settings,
                    const Clock& clock) {
  // The one place that turns a failure no step reports into an ERROR line.
  try {
    return run_steps(args, settings, clock);
  } catch (const std::bad_alloc&) {
    log_error("Out of memory.");
  } catch (const std::exception& error) {
    log_error(std::string("Unexpected failure: ") + error.what());
  } catch (...) {
    log_error("Unexpected failure.");
  }
  return ExitStop;
}
