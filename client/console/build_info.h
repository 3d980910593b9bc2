#pragma once

// Set at build time: the 40-character git commit the binary was built from
// (all zeros outside a checkout) and the CMake build type.
extern const char* const BuildRevision;
extern const char* const BuildConfiguration;
