#pragma once
// The parsed form of a repository command argument.
//
// A command envelope may carry ten million byte values; a generic DOM spends 16 bytes and an
// allocation slot on each of them. WireValue keeps an array whose elements are all integers
// from 0 to 255 as a packed byte vector instead, and otherwise holds what a JSON reader holds:
// null, booleans, negative and non-negative integers kept apart from floating values, strings,
// arrays and objects. Objects keep one member per key (the last one written wins), ordered by
// the bytes of the key, which is the order in which the typed readers examine them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/byte_array_parse.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran::wire {

class WireValue;
using WireArray = std::vector<WireValue>;
using WireMember = std::pair<std::string, WireValue>;
using WireObject = std::vector<WireMember>;
using ByteList = std::vector<std::uint8_t>;

class WireValue {
  public:
    enum class Kind : std::uint8_t {
        Null,
        Boolean,
        Integer,   // written with a minus sign, within the signed 64-bit range
        Unsigned,  // written without sign, within the unsigned 64-bit range
        Float,     // a fraction, an exponent, or an integer outside both 64-bit ranges
        String,
        Array,
        Bytes,  // a non-empty array of integers 0 to 255, packed
        Object,
    };

    WireValue() = default;
    explicit WireValue(bool b) : v_(b) {}
    static WireValue integer(std::int64_t i) {
        return WireValue(Storage(std::in_place_index<2>, i));
    }
    static WireValue unsigned_integer(std::uint64_t u) {
        return WireValue(Storage(std::in_place_index<3>, u));
    }
    static WireValue floating(double d) { return WireValue(Storage(std::in_place_index<4>, d)); }
    static WireValue string(std::string s) {
        return WireValue(Storage(std::in_place_index<5>, std::move(s)));
    }
    static WireValue array(WireArray a) {
        return WireValue(Storage(std::in_place_index<6>, std::move(a)));
    }
    static WireValue bytes(ByteList b) {
        return WireValue(Storage(std::in_place_index<7>, std::move(b)));
    }
    // members must already be ordered by key with one member per key.
    static WireValue object(WireObject m) {
        return WireValue(Storage(std::in_place_index<8>, std::move(m)));
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_array() const { return kind() == Kind::Array || kind() == Kind::Bytes; }

    bool as_bool() const { return std::get<1>(v_); }
    std::int64_t as_integer() const { return std::get<2>(v_); }
    std::uint64_t as_unsigned() const { return std::get<3>(v_); }
    double as_float() const { return std::get<4>(v_); }
    std::string& as_string() { return std::get<5>(v_); }
    const std::string& as_string() const { return std::get<5>(v_); }
    WireArray& as_array() { return std::get<6>(v_); }
    const WireArray& as_array() const { return std::get<6>(v_); }
    ByteList& as_bytes() { return std::get<7>(v_); }
    const ByteList& as_bytes() const { return std::get<7>(v_); }
    WireObject& as_object() { return std::get<8>(v_); }
    const WireObject& as_object() const { return std::get<8>(v_); }

    // Elements of an array of either representation; a packed byte is handed out as an
    // unsigned integer value.
    std::size_t array_size() const;
    // For Array the element itself; for Bytes a temporary held in scratch.
    WireValue& element(std::size_t i, WireValue& scratch);

    // The member with this key, or nullptr.
    WireValue* find(std::string_view key);

  private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 std::string, WireArray, ByteList, WireObject>;
    explicit WireValue(Storage s) : v_(std::move(s)) {}
    Storage v_;
};

// Largest argument text a repository command reads. The largest legitimate one carries
// 10,485,760 result bytes written as numbers (up to four characters each with the comma)
// beside its drafting task and result; anything larger is refused before it is parsed.
inline constexpr std::size_t kMaxCommandTextBytes = 64u * 1024u * 1024u;

// Parses outside input into a WireValue. Refuses texts larger than max_bytes, nesting deeper
// than max_depth (the same limit and text as parse_json) and malformed JSON, numbers too
// large for a double included.
Result<WireValue> parse_wire(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                             std::size_t max_bytes = kMaxCommandTextBytes);

// "the argument is N bytes long, more than the M bytes allowed"
std::string argument_too_long_text(std::size_t length, std::size_t max_bytes);

// Reads an argument that the call reader took out of its message unparsed: refused by its
// length before anything is built, then read like parse_wire with its own depth count.
Result<WireValue> read_raw_argument(const RawMember& raw, std::size_t max_depth = kMaxJsonDepth,
                                    std::size_t max_bytes = kMaxCommandTextBytes);

// The same value built from an already parsed JSON value (whose depth its parser bounded).
WireValue wire_from_json(const Json& value);

// Takes the value apart into a JSON value; strings and containers are moved, not copied.
Json take_json(WireValue&& value);

}  // namespace pelmiran::wire
