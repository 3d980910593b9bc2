#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "model/codec.h"
#include "model/model_path.h"

// The model is compressed this many times before it is sent.
inline constexpr int PayloadPasses = 2;

// The packed model may be at most this many bytes (5.0 MB of 10^6 bytes).
inline constexpr double PackedLimitMegabytes = 5.0;

struct PackedModel {
  Payload payload;
  std::string digest;  // md5_hex of payload
};

// Checks a packed size against the ceiling. Writes "Compressed file size
// exceeds the limit (5.24MB > 5MB)." style lines and returns false when over.
bool check_packed_size(std::size_t packed_bytes);

// Reads the model, compresses it PayloadPasses times, checks the ceiling and
// digests the result. A failed read or pass, or an empty model, stops the
// run: the ERROR line is written and nothing is returned.
std::optional<PackedModel> pack_model(const ModelPath& path);
