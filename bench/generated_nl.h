#pragma once

#include <cstddef>
#include <string>

// A synthetic nonlinear NL model of about `bytes` bytes: a valid header and
// a long body of expression lines with varied numbers, compressing roughly
// as real models do.
std::string generated_nl_model(std::size_t bytes);
