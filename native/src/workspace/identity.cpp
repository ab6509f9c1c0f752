/*
 * Creates, reads and checks the small JSON manifest that gives a workspace folder its UUID.
 * Reading goes from the file's bytes through a strict SAX reader to a check of version and UUID,
 * and tells an absent manifest from an unusable one. Writing builds a flushed draft in the same
 * folder and renames it into place without replacing anything. An existing identity is judged
 * before the draft, again before the rename and once more if the rename fails, so concurrent
 * writers with the same UUID can all succeed.
 */
#include "workspace/identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "crypto/crypto.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "json/json.h"

namespace pelmiran {
namespace {

// --- manifest reader: exactly two members, no duplicates, no others ---

class ManifestReader : public nlohmann::json_sax<Json> {
  public:
    // The first error found. A callback that returns false stops the parse, and
    // parse_workspace_manifest then reports this text.
    std::string message;
    // Set when a value is accepted, not when its key is seen. They tell a missing member from a
    // zero or empty one and reveal duplicates.
    bool has_version = false, has_uuid = false;
    std::uint32_t version = 0;
    std::string uuid;

    bool null() override { return invalid_type("null"); }
    bool boolean(bool v) override { return invalid_type(v ? "boolean `true`" : "boolean `false`"); }
    // The library sends integers written with a minus sign here and the others to number_unsigned.
    // -1 is refused as out of range, while -0 arrives as 0 and is left to the later version check.
    bool number_integer(number_integer_t v) override {
        if (depth_ == 1 && key_ == "schemaVersion") {
            if (v >= 0 &&
                static_cast<std::uint64_t>(v) <= std::numeric_limits<std::uint32_t>::max())
                return set_version(static_cast<std::uint32_t>(v));
            return fail(fmt::format("invalid value: integer `{}`, expected u32", v));
        }
        return invalid_type(fmt::format("integer `{}`", v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ == 1 && key_ == "schemaVersion") {
            // The range is checked before narrowing: 4294967297 would otherwise wrap to 1 and pass
            // as the supported version.
            if (v <= std::numeric_limits<std::uint32_t>::max())
                return set_version(static_cast<std::uint32_t>(v));
            return fail(fmt::format("invalid value: integer `{}`, expected u32", v));
        }
        return invalid_type(fmt::format("integer `{}`", v));
    }
    // 1.0 ends up here and is refused, as is an integer too large for 64 bits.
    bool number_float(number_float_t, const string_t& text) override {
        return invalid_type(fmt::format("floating point `{}`", text));
    }
    bool string(string_t& v) override {
        if (depth_ == 1 && key_ == "workspaceUuid") {
            uuid = v;
            has_uuid = true;
            return true;
        }
        return invalid_type("string");
    }
    bool binary(binary_t&) override { return invalid_type("binary"); }
    bool start_object(std::size_t) override {
        // Nested objects are refused, so depth_ is just 0 or 1 and end_object can only close the
        // top-level one.
        if (depth_ != 0) return invalid_type("map");
        depth_ = 1;
        return true;
    }
    bool key(string_t& k) override {
        if (k != "schemaVersion" && k != "workspaceUuid")
            return fail(
                fmt::format("unknown field `{}`, expected `schemaVersion` or `workspaceUuid`", k));
        if ((k == "schemaVersion" && has_version) || (k == "workspaceUuid" && has_uuid))
            return fail(fmt::format("duplicate field `{}`", k));
        // Remembered because the value arrives in a separate callback, which uses it to decide
        // which type is acceptable.
        key_ = k;
        return true;
    }
    // `{}` fails here, with schemaVersion reported first.
    bool end_object() override {
        depth_ = 0;
        if (!has_version) return fail("missing field `schemaVersion`");
        if (!has_uuid) return fail("missing field `workspaceUuid`");
        return true;
    }
    bool start_array(std::size_t) override { return invalid_type("sequence"); }
    // start_array refuses every array, so the parser has none to close.
    bool end_array() override { return fail("unexpected end of array"); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        return fail(json_library_message(ex.what()));
    }

  private:
    bool set_version(std::uint32_t v) {
        version = v;
        has_version = true;
        return true;
    }
    bool invalid_type(std::string_view what) {
        // The expected type depends on the position: `true` as schemaVersion gives "invalid type:
        // boolean `true`, expected u32", while a top-level `true` is measured against the struct.
        std::string_view expected = "struct WorkspaceManifest";
        if (depth_ == 1 && key_ == "schemaVersion") expected = "u32";
        if (depth_ == 1 && key_ == "workspaceUuid") expected = "a string";
        return fail(fmt::format("invalid type: {}, expected {}", what, expected));
    }
    bool fail(std::string text) {
        if (message.empty()) message = std::move(text);
        return false;
    }
    // 0 outside the object, 1 inside it.
    int depth_ = 0;
    std::string key_;
};

}  // namespace

// Accepts version 4 UUIDs in lower case: 32 hex digits and four hyphens. Upper case is refused,
// which gives each UUID one spelling and lets judge_existing_manifest compare plain strings.
bool is_valid_workspace_uuid(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Position 14 is the version digit. Position 19 carries the variant in its top two bits,
    // binary 10, which leaves 8, 9, a or b.
    return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

Result<std::string> new_workspace_uuid() {
    PELMIRAN_TRY_ASSIGN(auto bytes, random_bytes(16));
    auto& b = bytes;
    // The high half of byte 6 becomes 4, and the top two bits of byte 8 become 10: 0xC7 turns into
    // 0x47 in the first and 0x87 in the second. These are the digits is_valid_workspace_uuid tests
    // at 14 and 19.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    const std::string hex = hex_lower(b.data(), b.size());
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20, 12));
}

std::string workspace_manifest_text(const WorkspaceManifest& m) {
    OrderedJson uuid = m.workspace_uuid;
    // Doubled braces print as single ones. dump() adds the quotes and escapes, and its replace
    // handler keeps invalid UTF-8 from throwing.
    return fmt::format("{{\n  \"schemaVersion\": {},\n  \"workspaceUuid\": {}\n}}",
                       m.schema_version,
                       uuid.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

Result<WorkspaceManifest> parse_workspace_manifest(std::string_view text) {
    // The JSON reader takes a NUL byte for the end of its input and would accept what follows.
    if (auto nul = refuse_nul_byte(text); !nul.ok())
        return Err("Workspace identity manifest is invalid: " + nul.error());
    ManifestReader reader;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok) {
        return Err("Workspace identity manifest is invalid: " +
                   (reader.message.empty() ? std::string("malformed JSON") : reader.message));
    }
    // The reader checks shape and types; the values are judged here. Version 0 or 2 parses
    // correctly but is still refused.
    if (reader.version != 1 || !is_valid_workspace_uuid(reader.uuid))
        return Err("Workspace identity manifest has an unsupported version or UUID");
    return WorkspaceManifest{reader.version, reader.uuid};
}

// Has three outcomes: a manifest, an empty optional when the file is missing, and an error when it
// exists but cannot be used. Callers must keep the last two apart, since an unusable identity is
// not a free place for a new one.
Result<std::optional<WorkspaceManifest>> read_workspace_manifest(const fs::path& folder) {
    // Links are followed (the identity may live elsewhere); a FIFO never holds the reader.
    auto read =
        read_small_file(folder / kWorkspaceManifestName, kMaxManifestBytes, LinkRule::Follow);
    if (!read.ok()) {
        switch (read.failure->kind) {
            case SmallFileFailure::Missing:
                return std::optional<WorkspaceManifest>{};
            case SmallFileFailure::Uninspectable:
                return Err("Unable to inspect workspace identity manifest: " +
                           os_error(read.failure->err));
            case SmallFileFailure::Unreadable:
                return Err("Unable to read workspace identity manifest: " +
                           os_error(read.failure->err));
            default:
                return Err("Workspace identity manifest is invalid");
        }
    }
    PELMIRAN_TRY_ASSIGN(auto manifest, parse_workspace_manifest(read.bytes));
    return std::optional<WorkspaceManifest>(std::move(manifest));
}

// For callers that need an identity: absence, which read_workspace_manifest counts as success,
// becomes an error here.
Result<WorkspaceManifest> require_workspace_manifest(const fs::path& folder) {
    PELMIRAN_TRY_ASSIGN(auto m, read_workspace_manifest(folder));
    if (!m) return Err("Workspace identity manifest is missing");
    return std::move(*m);
}

namespace {

// Judges an identity that is (or is not) on disk against the requested one.
// nullopt: no identity there yet.
std::optional<Status> judge_existing_manifest(const fs::path& folder, std::string_view uuid) {
    auto existing = read_workspace_manifest(folder);
    if (!existing.ok()) return Status(existing.take_error());
    if (!existing.value()) return std::nullopt;
    // The same UUID counts as success, so repeating a write is harmless.
    if (existing.value()->workspace_uuid == uuid) return Ok();
    return Status(Err("Workspace identity manifest conflicts with the requested identity"));
}

}  // namespace

// Puts the identity in place once; a folder that already has a different or unreadable one is left
// as it is and the call fails.
Status write_workspace_manifest(const fs::path& folder, std::string_view uuid) {
    if (!is_valid_workspace_uuid(uuid)) return Err("Workspace UUID is invalid");
    if (auto judged = judge_existing_manifest(folder, uuid)) return *judged;

    const std::string text = workspace_manifest_text(WorkspaceManifest{1, std::string(uuid)});

    auto nonce_bytes = random_bytes(8);
    if (!nonce_bytes.ok())
        return Err("Unable to create workspace identity draft: " + nonce_bytes.error());
    std::uint64_t nonce = 0;
    // Packs the eight bytes into one number, first byte highest: 0x01 then 0x02 gives 0x0102.
    for (std::uint8_t b : nonce_bytes.value()) nonce = (nonce << 8) | b;
    // The draft sits beside its target because a rename cannot cross file systems. Process id and
    // nonce keep concurrent writers' drafts apart, and O_EXCL below refuses a name already taken.
    const fs::path draft = folder / fmt::format(".veyrun-workspace.{}.{}.tmp", ::getpid(), nonce);
    const fs::path target = folder / kWorkspaceManifestName;

    {
        FileDescriptor fd(
            ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFileMode));
        if (!fd.valid())
            return Err("Unable to create workspace identity draft: " + os_error(errno));
        if (int e = write_all(fd.get(), text))
            return Err("Unable to write workspace identity draft: " + os_error(e));
        // The content must reach the disk before the rename; otherwise a crash could leave the
        // final name on an empty or partial file.
        if (int e = full_sync(fd.get()))
            return Err("Unable to flush workspace identity draft: " + os_error(e));
        if (int e = fd.close())
            return Err("Unable to flush workspace identity draft: " + os_error(e));
    }

    // Another writer may have finished while the draft was being written. Its identity decides the
    // result, and this draft is dropped.
    if (auto judged = judge_existing_manifest(folder, uuid)) {
        ::unlink(draft.c_str());
        return *judged;
    }

    // Closes the gap after the check above: if a manifest appears in between, the rename fails
    // instead of overwriting it. The error code is held in `e`, so the unlink cannot disturb it.
    if (int e = rename_no_replace(draft, target)) {
        ::unlink(draft.c_str());
        // A competing manifest settles the outcome: same UUID is success, another is a conflict.
        // With none there, the rename's own error is reported.
        if (auto judged = judge_existing_manifest(folder, uuid)) return *judged;
        return Err("Unable to activate workspace identity manifest: " + os_error(e));
    }

    // The new name is an entry in the folder, so the folder is flushed as well; syncing the file
    // alone does not make the rename durable.
    if (int e = sync_directory(folder))
        return Err("Unable to flush workspace identity directory: " + os_error(e));
    return Ok();
}

}  // namespace pelmiran
