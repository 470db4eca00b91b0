// The library nerla_common: a byte count as a short size text.
#pragma once

#include <cstdint>
#include <string>

namespace nerla {

// A number and one unit letter of the powers of 1024 (B, K, M, G, T, P, E),
// with one decimal place when the value is not whole (always for E).
std::string format_size(uint64_t bytes);

} // namespace nerla
