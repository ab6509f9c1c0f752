#pragma once
// Byte arguments of the page's calls, received ahead of the call that carries them. The page
// bridge opens an upload by number with its total ("host:bytes" without data); where the host
// takes request bodies it answers a one-time token, and the bytes arrive as the bodies of
// requests to that token's address on the application's own scheme, each naming the offset of
// its bytes, several at a time and in any order. Otherwise they
// arrive as slices of base64 text in further "host:bytes" messages. The call then names its
// uploads ({"contents": n}) and takes each one whole, once. Where the bytes' destination is
// known when the upload opens, the bodies are written into a temporary file beside it as they
// arrive (UploadFile) and the call takes that file instead of the bytes. Main loop only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs_util/upload_file.h"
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
    // `open_file`, when given, is asked on the opening of a token's upload whether its bytes
    // go into a file (it may answer null: they are held in memory).
    using FileOpener = std::function<std::unique_ptr<UploadFile>(const Json& args)>;
    Result<Json> receive(const Json& args, bool by_request, const FileOpener& open_file = {});

    // Reads into `into` up to `size` bytes: the number read, 0 at the end, nullopt on failure.
    using Reader = std::function<std::optional<std::size_t>(std::uint8_t* into, std::size_t size)>;
    enum class Body { Unknown, Received, Refused, Writing };
    // One request body, the bytes from `offset` on, for the upload whose token is `token`:
    // Unknown when no upload has that token; Refused (the upload dropped) when the body fails
    // to read, runs past the total or overlaps a body that came before. A body received for an
    // upload that goes into a file answers Writing when `written` is given: `written` is then
    // called (from any thread) once its bytes are on their way to the disk, and the body is
    // to be answered only then, so the page sends no faster than the disk takes.
    Body receive_body(std::string_view token, std::size_t offset, const Reader& read,
                      std::function<void()> written = {});

    // Moves each upload the call names into `args` as binary values and forgets it; an upload
    // that is unknown or not whole fails the call (and is forgotten too). An upload written
    // into a file goes into `files` under its name (its slot in `args` an empty binary value),
    // or is read back into `args` when the caller takes no files.
    using Files = std::vector<std::pair<std::string, std::shared_ptr<UploadFile>>>;
    Status attach(const Json& uploads, Json& args, Files* files = nullptr);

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
        std::unique_ptr<UploadFile> file;
    };
    std::unordered_map<std::uint64_t, Upload> uploads_;
};

}  // namespace pelmiran
