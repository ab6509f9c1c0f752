#include "json/canonical.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "json/number_format.h"
#include "json/value_writer.h"

namespace pelmiran {
namespace {

// Produces the bytes of a key as written by append_jcs_string, closing quotation mark
// included (the opening one is common to all keys and left out).
class SerialisedKeyBytes {
  public:
    explicit SerialisedKeyBytes(std::string_view key) : key_(key) {}

    // Next byte, or -1 after the closing quotation mark.
    int next() {
        if (pending_len_ > pending_pos_)
            return static_cast<unsigned char>(pending_[pending_pos_++]);
        if (pos_ > key_.size()) return -1;
        if (pos_ == key_.size()) {
            ++pos_;
            return '"';
        }
        const auto c = static_cast<unsigned char>(key_[pos_++]);
        char esc[6];
        const std::size_t n = jcs_escape(c, esc);
        if (n == 0) return c;
        for (std::size_t i = 1; i < n; ++i) pending_[i - 1] = esc[i];
        pending_len_ = n - 1;
        pending_pos_ = 0;
        return '\\';
    }

  private:
    std::string_view key_;
    std::size_t pos_ = 0;
    char pending_[5] = {};
    std::size_t pending_len_ = 0;
    std::size_t pending_pos_ = 0;
};

bool serialised_key_less(std::string_view a, std::string_view b) {
    SerialisedKeyBytes x(a), y(b);
    for (;;) {
        const int cx = x.next();
        const int cy = y.next();
        if (cx != cy) return cx < cy;  // -1 (ended) sorts before any byte
        if (cx < 0) return false;
    }
}

using Member = const Json::object_t::value_type*;

struct CanonicalPolicy {
    static void append_float(std::string& out, double value) {
        append_ecmascript_number(out, value);
    }

    // Members are written in ascending order of their serialised key bytes. The object's map
    // is ordered by raw key bytes, which agrees with that order except around escapes and keys
    // that continue past another key with a byte below the quotation mark; so the usual case
    // is a single ordered pass and only the unusual one pays for a sort.
    static void append_object(std::string& out, const Json::object_t& object) {
        std::vector<Member> members;
        members.reserve(object.size());
        for (const auto& member : object) members.push_back(&member);
        auto less = [](Member a, Member b) { return serialised_key_less(a->first, b->first); };
        if (!std::is_sorted(members.begin(), members.end(), less)) {
            std::sort(members.begin(), members.end(), less);
        }
        out += '{';
        bool first = true;
        for (Member m : members) {
            if (!first) out += ',';
            first = false;
            append_jcs_string(out, m->first);
            out += ':';
            append_json_value<CanonicalPolicy>(out, m->second);
        }
        out += '}';
    }
};

}  // namespace

Result<std::string> canonical_json_bytes(const Json& value) {
    // Large documents are written into a per-thread scratch buffer that keeps its capacity
    // between calls, then copied out once at their exact size: growing a fresh buffer by
    // doubling costs more than the writing itself for megabyte documents.
    thread_local std::string scratch;
    scratch.clear();
    if (scratch.capacity() < 128) scratch.reserve(128);
    append_json_value<CanonicalPolicy>(scratch, value);
    std::string out(scratch);
    if (scratch.capacity() > (std::size_t{64} << 20)) std::string().swap(scratch);
    return out;
}

namespace {

// Writes into the per-thread scratch buffer, digests it in place and gives up an oversized
// buffer afterwards, so a digest costs one canonical pass and no copy of the bytes.
template <class Write>
std::string digest_in_scratch(Write&& write) {
    thread_local std::string scratch;
    scratch.clear();
    write(scratch);
    std::string digest = content_digest(scratch);
    if (scratch.capacity() > (std::size_t{64} << 20)) std::string().swap(scratch);
    return digest;
}

}  // namespace

std::string canonical_digest(const Json& value) {
    return digest_in_scratch(
        [&](std::string& out) { append_json_value<CanonicalPolicy>(out, value); });
}

std::string canonical_members_digest(std::vector<CanonicalMember> members) {
    auto less = [](const CanonicalMember& a, const CanonicalMember& b) {
        return serialised_key_less(a.first, b.first);
    };
    std::sort(members.begin(), members.end(), less);
    return digest_in_scratch([&](std::string& out) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : members) {
            if (!first) out += ',';
            first = false;
            append_jcs_string(out, key);
            out += ':';
            append_json_value<CanonicalPolicy>(out, *value);
        }
        out += '}';
    });
}

std::string content_digest(std::string_view bytes) {
    return "sha256:" + sha256_hex(bytes);
}

}  // namespace pelmiran
