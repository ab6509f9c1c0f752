#include "json/canonical.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "json/number_format.h"

namespace pelmiran {
namespace {

// Produces the bytes of a key as written by append_jcs_string, closing quotation mark
// included (the opening one is common to all keys and left out).
class SerialisedKeyBytes {
public:
    explicit SerialisedKeyBytes(const std::string& key) : key_(key) {}

    // Next byte, or -1 after the closing quotation mark.
    int next() {
        if (pending_len_ > pending_pos_) return static_cast<unsigned char>(pending_[pending_pos_++]);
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
    const std::string& key_;
    std::size_t pos_ = 0;
    char pending_[5] = {};
    std::size_t pending_len_ = 0;
    std::size_t pending_pos_ = 0;
};

bool serialised_key_less(const std::string& a, const std::string& b) {
    SerialisedKeyBytes x(a), y(b);
    for (;;) {
        const int cx = x.next();
        const int cy = y.next();
        if (cx != cy) return cx < cy;  // -1 (ended) sorts before any byte
        if (cx < 0) return false;
    }
}

using Member = const Json::object_t::value_type*;

void write_canonical(std::string& out, const Json& value);

// Members are written in ascending order of their serialised key bytes. The object's map is
// ordered by raw key bytes, which agrees with that order except around escapes and keys that
// continue past another key with a byte below the quotation mark; so the usual case is a
// single ordered pass and only the unusual one pays for a sort.
void write_object(std::string& out, const Json::object_t& object) {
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
        write_canonical(out, m->second);
    }
    out += '}';
}

void append_unsigned(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_signed(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_canonical(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_unsigned:
            append_unsigned(out, value.get<std::uint64_t>());
            break;
        case Json::value_t::number_integer:
            append_signed(out, value.get<std::int64_t>());
            break;
        case Json::value_t::number_float:
            append_ecmascript_number(out, value.get<double>());
            break;
        case Json::value_t::string:
            append_jcs_string(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::binary: {
            // Not produced by the reader; written as the array of its bytes.
            out += '[';
            bool first = true;
            for (auto b : value.get_binary()) {
                if (!first) out += ',';
                first = false;
                append_unsigned(out, b);
            }
            out += ']';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                write_canonical(out, element);
            }
            out += ']';
            break;
        }
        case Json::value_t::object:
            write_object(out, value.get_ref<const Json::object_t&>());
            break;
    }
}

}  // namespace

Result<std::string> canonical_json_bytes(const Json& value) {
    // Large documents are written into a per-thread scratch buffer that keeps its capacity
    // between calls, then copied out once at their exact size: growing a fresh buffer by
    // doubling costs more than the writing itself for megabyte documents.
    thread_local std::string scratch;
    scratch.clear();
    if (scratch.capacity() < 128) scratch.reserve(128);
    write_canonical(scratch, value);
    std::string out(scratch);
    if (scratch.capacity() > (std::size_t{64} << 20)) std::string().swap(scratch);
    return out;
}

std::string content_digest(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

}  // namespace pelmiran
