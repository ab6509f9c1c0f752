// parse -> canonicalise -> parse -> canonicalise must give identical bytes, and no input may
// crash the reader or the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/canonical.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = pelmiran::parse_json(text);
    if (!first.ok()) return 0;
    auto bytes1 = pelmiran::canonical_json_bytes(first.value());
    if (!bytes1.ok()) std::abort();
    auto second = pelmiran::parse_json(bytes1.value());
    if (!second.ok()) std::abort();
    auto bytes2 = pelmiran::canonical_json_bytes(second.value());
    if (!bytes2.ok() || bytes2.value() != bytes1.value()) std::abort();
    return 0;
}
