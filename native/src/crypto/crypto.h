#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace pelmiran {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
std::string hex_lower(const std::uint8_t* data, std::size_t size);
template <class C>
std::string hex_lower(const C& bytes) {
    return hex_lower(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes from the operating system's random source.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// Incremental SHA-256 for streamed content. finish() answers the digest and starts the next
// one, so a single stream can hash many texts in turn without a new context for each.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::string_view bytes);
    Sha256Digest finish();

  private:
    void* ctx_;
};

}  // namespace pelmiran
