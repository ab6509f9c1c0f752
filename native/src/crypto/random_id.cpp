/*
 * Turns a failed read of the random source into an exception, so a caller gets a complete
 * identifier or none.
 */
#include "crypto/random_id.h"

#include <stdexcept>

#include "crypto/crypto.h"

namespace pelmiran {

std::string random_prefixed_id(std::string_view prefix) {
    auto bytes = random_bytes(16);
    if (!bytes.ok()) throw std::runtime_error(bytes.error());
    std::string id(prefix);
    id += ':';
    id += hex_lower(bytes.value());
    return id;
}

}  // namespace pelmiran
