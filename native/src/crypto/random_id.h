#pragma once
#include <string>
#include <string_view>

namespace pelmiran {

// "<prefix>:" and 32 lower-case hexadecimal digits of 16 bytes from the operating system's
// secure random source. Throws std::runtime_error only if that source itself fails, which the
// command edge reports as a failed task.
std::string random_prefixed_id(std::string_view prefix);

}  // namespace pelmiran
