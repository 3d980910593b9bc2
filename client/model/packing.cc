#include "client/model/packing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "client/console/console.h"
#include "client/model/platform_files.h"

namespace {

// The last pass's output: kept while the whole of it is within the ceiling,
// counted to the end for the ceiling's message.
struct PayloadSink {
  Payload kept;
  std::size_t total = 0;
};

void take_output(PayloadSink* sink, const Payload& output) {
  sink->total += output.size();
  if (sink->total <= PackedLimitBytes) {
    sink->kept.append(output);
  } else if (sink->kept.capacity() != 0) {
    Payload().swap(sink->kept);  // over the ceiling: nothing of it is sent
  }
}

// The passes in a row, with the output buffers they reuse from piece to
// piece.
struct PassChain {
  DeflatePass passes[PayloadPasses];
  Payload outputs[PayloadPasses];
};

// Sends piece through every pass and the last pass's output to the sink;
// with finish set, ends every stream after it.
bool run_passes(PassChain* chain, std::string_view piece, bool finish, PayloadSink* sink) {
  std::string_view input = piece;
  for (int pass = 0; pass < PayloadPasses; ++pass) {
    Payload& output = chain->outputs[pass];
    output.clear();
    if (!chain->passes[pass].add(input, &output)) return false;
    if (finish && !chain->passes[pass].finish(&output)) return false;
    input = output;
  }
  take_output(sink, chain->outputs[PayloadPasses - 1]);
  return true;
}

// The most the kept payload can need: the ceiling, or less for a small file.
std::size_t payload_reserve(std::uint64_t file_size) {
  if (file_size >= PackedLimitBytes) return PackedLimitBytes;
  uLong bound = static_cast<uLong>(file_size);
  for (int pass = 0; pass < PayloadPasses; ++pass) bound = compressBound(bound);
  return std::min<std::size_t>(PackedLimitBytes, bound);
}

// Feeds size bytes of the file to the passes. False after writing the ERROR
// line of whatever failed.
bool pack_file(std::FILE* file, std::uint64_t size, const ModelPath& path, PayloadSink* sink) {
  PassChain chain;
  Payload piece(DeflateStep, '\0');
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, DeflateStep));
    if (std::fread(piece.data(), 1, want, file) != want) {
      log_error("Unable to open file: " + path);
      return false;
    }
    left -= want;
    if (!run_passes(&chain, std::string_view(piece.data(), want), false, sink)) {
      log_error("Compression failed.");
      return false;
    }
  }
  if (!run_passes(&chain, {}, true, sink)) {
    log_error("Compression failed.");
    return false;
  }
  return true;
}

}  // namespace

bool check_packed_size(std::size_t packed_bytes) {
  if (packed_bytes <= PackedLimitBytes) return true;
  char text[128];
  std::snprintf(text, sizeof text, "Compressed file size exceeds the limit (%.2fMB > %gMB).",
                static_cast<double>(packed_bytes) / 1e6, static_cast<double>(PackedLimitBytes) / 1e6);
  log_error(text);
  return false;
}

std::optional<PackedModel> pack_model(const ModelPath& path) {
  InputFile file = open_input_file(path, /*text=*/false);
  const std::optional<std::uint64_t> size = file ? regular_file_size(file.get()) : std::nullopt;
  if (!size) {
    log_error("Unable to open file: " + path);
    return std::nullopt;
  }
  // The header check has read five lines, so an empty file here means it
  // was emptied since; sending it would waste a solve on no model.
  if (*size == 0) {
    log_error("Model file is empty: " + path);
    return std::nullopt;
  }
  PayloadSink sink;
  // Reserved once, the kept payload never moves; pages it does not reach
  // are never touched.
  sink.kept.reserve(payload_reserve(*size));
  if (!pack_file(file.get(), *size, path, &sink)) return std::nullopt;
  if (!check_packed_size(sink.total)) return std::nullopt;
  std::string digest = md5_hex(sink.kept);
  return PackedModel{std::move(sink.kept), std::move(digest)};
}
