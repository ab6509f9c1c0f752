#pragma once
// The per-process invoke key: every call from the page must carry it. It lives only in memory
// and is never logged; the host hands it to the page's start-up script only.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace pelmiran {

inline constexpr std::size_t kInvokeKeyBytes = 16;

// Z85 (ZeroMQ RFC 32): each group of 4 bytes, read big-endian, becomes 5 characters. The input
// length must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes of the operating system's random source in Z85: 20 characters.
Result<std::string> make_invoke_key();

// Compares in time independent of where the texts first differ, so the page cannot learn the
// key a character at a time.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace pelmiran
