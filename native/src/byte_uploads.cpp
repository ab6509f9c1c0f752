#include "byte_uploads.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>

#include <sys/mman.h>

#include "crypto/base64.h"
#include "crypto/crypto.h"
#include "invoke_key.h"

namespace pelmiran {

namespace {
// Fresh memory is faulted in a 4 KiB page at a time on first touch, and in the virtual machines
// this runs on each fault costs tens of microseconds: about a second for a 100 MiB argument,
// more than its whole transfer. Asking for huge pages (where the system leaves that to the
// program) makes it a fault per 2 MiB. Only a hint: nothing changes if it is refused.
void prefer_huge_pages(std::vector<std::uint8_t>& bytes) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (bytes.capacity() < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (begin + bytes.capacity()) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
// A body bound for a file is read and handed to it in pieces of this size.
constexpr std::size_t kPieceBytes = 1u << 20;

}  // namespace

Result<Json> ByteUploads::receive(const Json& args, bool by_request, const FileOpener& open_file) {
    const Json* id = args.is_object() && args.contains("upload") ? &args["upload"] : nullptr;
    const Json* total = args.is_object() && args.contains("total") ? &args["total"] : nullptr;
    const Json* data = args.is_object() && args.contains("data") ? &args["data"] : nullptr;
    if (!id || !id->is_number_unsigned() || !total || !total->is_number_unsigned() ||
        (data && !data->is_string()))
        return Err("a byte upload needs its number, its total and its data");
    auto [it, fresh] = uploads_.try_emplace(id->get<std::uint64_t>());
    Upload& upload = it->second;
    try {
        if (fresh) upload.total = total->get<std::size_t>();
        if (!data && fresh && by_request) {
            auto token = random_bytes(16);
            if (!token) {
                uploads_.erase(it);
                return Err("Unable to open the upload of the call's bytes: " + token.error());
            }
            upload.token = hex_lower(token.value());
            if (open_file) upload.file = open_file(args);
            if (!upload.file) {
                // The bodies may arrive in any order, each onto its own place.
                upload.bytes.reserve(upload.total);
                prefer_huge_pages(upload.bytes);
                upload.bytes.resize(upload.total);
            }
            return Json(upload.token);
        }
        if (fresh) {
            upload.bytes.reserve(upload.total);
            prefer_huge_pages(upload.bytes);
        }
        if (!data && fresh) return Json(nullptr);
        if (data && upload.token.empty() && upload.total == total->get<std::size_t>() &&
            base64_decode_canonical_append(data->get_ref<const std::string&>(), upload.bytes) &&
            upload.bytes.size() <= upload.total) {
            upload.received = upload.bytes.size();
            return Json(nullptr);
        }
    } catch (const std::exception&) {
        uploads_.erase(it);
        return Err("not enough memory for the bytes of the call");
    }
    uploads_.erase(it);
    return Err(std::string(kBytesNotAsAnnounced));
}

ByteUploads::Body ByteUploads::receive_body(std::string_view token, std::size_t offset,
                                            const Reader& read, std::function<void()> written) {
    auto it = uploads_.end();
    if (!token.empty())
        for (auto at = uploads_.begin(); at != uploads_.end(); ++at)
            if (invoke_key_matches(at->second.token, token)) it = at;
    if (it == uploads_.end()) return Body::Unknown;
    Upload& upload = it->second;
    auto refuse = [&] {
        uploads_.erase(it);
        return Body::Refused;
    };
    if (offset > upload.total) return refuse();
    // Read straight onto the body's place in the bytes (or in pieces handed to the file to
    // be written at their place); one more byte past the total, or a body overlapping one that
    // came before, spoils the upload.
    std::size_t end = offset;
    UploadFile* file = upload.file.get();
    for (;;) {
        std::uint8_t beyond = 0;
        const bool room = end < upload.total;
        std::vector<std::uint8_t> piece;
        if (file && room) {
            try {
                piece.resize(std::min(upload.total - end, kPieceBytes));
            } catch (const std::exception&) {
                return refuse();
            }
        }
        std::uint8_t* into = file ? piece.data() : upload.bytes.data() + end;
        const auto got =
            room ? read(into, file ? piece.size() : upload.total - end) : read(&beyond, 1);
        if (!got || (!room && *got > 0) || *got > upload.total - end) return refuse();
        if (*got == 0) break;
        if (file) {
            piece.resize(*got);
            file->write_at(end, std::move(piece));
        }
        end += *got;
    }
    if (end == offset) return Body::Received;
    auto after = upload.placed.lower_bound(offset);
    if (after != upload.placed.end() && after->first < end) return refuse();
    if (after != upload.placed.begin() && std::prev(after)->second > offset) return refuse();
    upload.placed.emplace_hint(after, offset, end);
    upload.received += end - offset;
    if (file && written) {
        file->when_written(std::move(written));
        return Body::Writing;
    }
    return Body::Received;
}

Status ByteUploads::attach(const Json& uploads, Json& args, Files* files) {
    if (!uploads.is_object() || !args.is_object()) return Err("the call names no byte arguments");
    for (const auto& [name, id] : uploads.items()) {
        auto it = id.is_number_unsigned() ? uploads_.find(id.get<std::uint64_t>()) : uploads_.end();
        if (it == uploads_.end() || it->second.received != it->second.total) {
            // The page never sends them again: what came is of no further use.
            if (it != uploads_.end()) uploads_.erase(it);
            return Err("the bytes of `" + name + "` did not arrive whole");
        }
        if (auto& file = it->second.file) {
            if (files) {
                args[name] = Json::binary({});
                files->emplace_back(name, std::shared_ptr<UploadFile>(std::move(file)));
            } else {
                auto bytes = file->read_all();
                if (!bytes) {
                    uploads_.erase(it);
                    return Err(bytes.error());
                }
                args[name] = Json::binary(std::move(bytes).value());
            }
            uploads_.erase(it);
            continue;
        }
        // Moved into the call, never copied: the router moves them on into the command.
        args[name] = Json::binary(std::move(it->second.bytes));
        uploads_.erase(it);
    }
    return Ok();
}

}  // namespace pelmiran
