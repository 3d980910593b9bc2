#pragma once

#include <cstddef>

// Defined in the source CMake generates from the build settings.
extern const char BuiltInAddressStored[];
extern const int BuiltInAddressTable[];
extern const std::size_t BuiltInAddressLength;
extern const char BuiltInTokenStored[];
extern const int BuiltInTokenTable[];
extern const std::size_t BuiltInTokenLength;
extern const unsigned char BuiltInTrustAnchors[];
extern const std::size_t BuiltInTrustAnchorsSize;
