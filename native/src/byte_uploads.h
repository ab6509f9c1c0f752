#pragma once
// Byte arguments of the page's calls, received ahead of the call that carries them. The page
// bridge opens an upload by number with its total ("host:bytes" without data); where the host
// takes request bodies it answers a one-time token, and the bytes arrive as the bodies of
// requests to that token's address on the application's own scheme, each naming the offset of
// its bytes, several at a time and in any order. Otherwise they
// arrive as slices of base64 text in further "host:bytes" messages. The call then names its
// uploads ({"contents": n}) and takes each one whole, once. Main loop only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kBytesNotAsAnnounced =
    "the bytes of the call are not what their upload announced";

class ByteUploads {
  public:
    // One "host:bytes" message: {"upload": n, "total": bytes} opens upload n and answers its
    // token (a text) when `by_request`, else null; {"upload", "total", "data": base64} appends
    // a slice to an upload that has no token (opening it when new) and answers null. A second
    // opening, a total that changes, a slice to a token's upload, bad base64 or more bytes
    // than announced drop the upload and answer a failure.
    Result<Json> receive(const Json& args, bool by_request);

    // Reads into `into` up to `size` bytes: the number read, 0 at the end, nullopt on failure.
    using Reader = std::function<std::optional<std::size_t>(std::uint8_t* into, std::size_t size)>;
    enum class Body { Unknown, Received, Refused };
    // One request body, the bytes from `offset` on, for the upload whose token is `token`:
    // Unknown when no upload has that token; Refused (the upload dropped) when the body fails
    // to read, runs past the total or overlaps a body that came before.
    Body receive_body(std::string_view token, std::size_t offset, const Reader& read);

    // Moves each upload the call names into `args` as binary values and forgets it; an upload
    // that is unknown or not whole fails the call (and is forgotten too).
    Status attach(const Json& uploads, Json& args);

    // A page that goes away leaves its unfinished uploads behind.
    void clear() { uploads_.clear(); }

  private:
    struct Upload {
        std::size_t total = 0;
        std::string token;
        std::vector<std::uint8_t> bytes;
        // Bytes that arrived, and for bodies where they went (offset to end).
        std::size_t received = 0;
        std::map<std::size_t, std::size_t> placed;
    };
    std::unordered_map<std::uint64_t, Upload> uploads_;
};

}  // namespace pelmiran
