#include "client/run.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_key.h"
#include "client/console.h"
#include "model/model_path.h"
#include "model/nl_header.h"
#include "model/packing.h"

namespace {

bool is_version_request(std::string_view arg) { return arg == "-v" || arg == "--version"; }

void print_start_lines(std::span<const char* const> args) {
  write_out_line("");
  print_banner(false);
  echo_command_line(args);
  log_info("Start time: " + wall_clock_text());
}

int run_steps(std::span<const char* const> args) {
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
  const std::optional<PackedModel> packed = pack_model(model_path);
  if (!packed) return ExitStop;

  log_error("Connecting to the solve service is not built yet.");
  return ExitStop;
}

}  // namespace

int run_client(std::span<const char* const> args) {
  // The one place that turns a failure no step reports into an ERROR line.
  try {
    return run_steps(args);
  } catch (const std::bad_alloc&) {
    log_error("Out of memory.");
  } catch (const std::exception& error) {
    log_error(std::string("Unexpected failure: ") + error.what());
  } catch (...) {
    log_error("Unexpected failure.");
  }
  return ExitStop;
}
