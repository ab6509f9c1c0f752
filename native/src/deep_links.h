#pragma once
// Deep links reach the application as launch arguments; they are outside text.
#include <string>
#include <vector>

namespace pelmiran {

// The arguments that use one of `schemes` (compared without regard to case): valid UTF-8, at
// most 4 KiB, with no control characters. Everything else is dropped.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

}  // namespace pelmiran
