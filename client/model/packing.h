#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "client/model/codec.h"
#include "client/model/model_path.h"

// The model is compressed this many times before it is sent.
inline constexpr int PayloadPasses = 2;

// The packed model may be at most this many bytes (5 MB of 10^6 bytes).
inline constexpr std::size_t PackedLimitBytes = 5'000'000;

struct PackedModel {
  Payload payload;
  std::string digest;  // md5_hex of payload
};

// Checks a packed size against the ceiling. Writes "Compressed file size
// exceeds the limit (5.24MB > 5MB)." style lines and returns false when over.
bool check_packed_size(std::size_t packed_bytes);

// Reads the model in pieces and compresses it PayloadPasses times as it
// goes, each pass taking the previous pass's output as it comes; only the
// last pass's output is kept, and only while it is within the ceiling, so
// memory stays the same whatever the model's size. The payload is exactly
// compress(compress(file)). Checks the ceiling on the whole size and digests
// the result. A failed read or pass, or an empty model, stops the run: the
// ERROR line is written and nothing is returned.
std::optional<PackedModel> pack_model(const ModelPath& path);
