#include "json/canonical.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "json/number_format.h"

namespace pelmiran {
namespace {

// Writes value into out. Object members are buffered once per object: each member's
// serialised key and value are built, sorted by the key bytes, then appended.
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
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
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
                out += std::to_string(static_cast<unsigned>(b));
            }
            out += ']';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                write_canonical(out, element);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            std::vector<std::pair<std::string, std::string>> members;
            members.reserve(value.size());
            for (const auto& [key, member] : value.items()) {
                std::pair<std::string, std::string> entry;
                append_jcs_string(entry.first, key);
                write_canonical(entry.second, member);
                members.push_back(std::move(entry));
            }
            // std::string compares as unsigned bytes through char_traits<char>::compare
            // (memcmp), and a prefix sorts first: exactly the byte order wanted here.
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            out += '{';
            bool first = true;
            for (const auto& [k, v] : members) {
                if (!first) out += ',';
                first = false;
                out += k;
                out += ':';
                out += v;
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

Result<std::string> canonical_json_bytes(const Json& value) {
    std::string out;
    out.reserve(128);
    write_canonical(out, value);
    return out;
}

std::string content_digest(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

}  // namespace pelmiran
