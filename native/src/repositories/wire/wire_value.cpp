/*
 * Converts between JSON and WireValue in both directions. Text goes through parse_wire, which
 * checks size and NUL bytes and then lets the tokenizer drive a Builder; the Builder keeps one
 * stack frame per open container and hands each finished value to its parent, the last one
 * becoming the root. Values that are already parsed are converted recursively instead. Two rules
 * hold throughout and the accessors rely on them: object members are sorted by key without
 * duplicates, and a Bytes value is not empty.
 */
#include "repositories/wire/wire_value.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>

#include <fmt/format.h>

namespace pelmiran::wire {

// Any kind other than Bytes or Array makes as_array throw std::bad_variant_access, so check
// is_array first.
std::size_t WireValue::array_size() const {
    if (kind() == Kind::Bytes) return as_bytes().size();
    return as_array().size();
}

// For Bytes the result refers to scratch: the next call with the same scratch overwrites it, and
// changing it does not reach the packed array. The index is not checked in either case.
WireValue& WireValue::element(std::size_t i, WireValue& scratch) {
    if (kind() == Kind::Bytes) {
        scratch = unsigned_integer(as_bytes()[i]);
        return scratch;
    }
    return as_array()[i];
}

WireValue* WireValue::find(std::string_view key) {
    auto& members = as_object();
    // The binary search depends on the members being sorted by key. It yields the first key not
    // less than the wanted one, so equality still has to be tested.
    auto it = std::lower_bound(members.begin(), members.end(), key,
                               [](const WireMember& m, std::string_view k) { return m.first < k; });
    if (it == members.end() || it->first != key) return nullptr;
    return &it->second;
}

namespace {

// Builds the value while the library's tokenizer walks the text: no intermediate DOM exists,
// and byte arrays go straight into byte vectors.
class Builder {
  public:
    explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return put(WireValue()); }
    bool boolean(bool b) { return put(WireValue(b)); }
    bool number_integer(std::int64_t i) { return put(WireValue::integer(i)); }
    // A byte is appended directly while the innermost array is still packed, so no WireValue is
    // made for it. In [7,300] the 7 goes into bytes, while 300 falls through to put, which unpacks
    // the array.
    bool number_unsigned(std::uint64_t u) {
        if (!stack_.empty()) {
            Frame& f = stack_.back();
            if (!f.object && f.packed && u <= 255) {
                f.bytes.push_back(static_cast<std::uint8_t>(u));
                return true;
            }
        }
        return put(WireValue::unsigned_integer(u));
    }
    bool number_float(double d, const std::string&) { return put(WireValue::floating(d)); }
    bool string(std::string& s) { return put(WireValue::string(std::move(s))); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& k) {
        // Held in the frame until the member's value is complete; put then joins the two. A nested
        // container opens its own frame, so it cannot disturb this key.
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        WireObject members = std::move(stack_.back().members);
        // The frame must be gone before put runs, because put adds to whichever frame is on top,
        // and that has to be the parent.
        stack_.pop_back();
        // Byte order of the keys; of a key written twice the last value stays.
        std::stable_sort(
            members.begin(), members.end(),
            [](const WireMember& a, const WireMember& b) { return a.first < b.first; });
        // Compacts in place, keeping the last of each run of equal keys. Keys a=1, b=2, a=3 sort
        // to a=1, a=3, b=2, and a=1 is then skipped. The sort has to be stable, or the last one
        // written might not end its run.
        auto out = members.begin();
        for (auto it = members.begin(); it != members.end(); ++it) {
            auto next = std::next(it);
            if (next != members.end() && next->first == it->first) continue;
            // While nothing has been skipped both iterators are at the same member, and moving it
            // onto itself could lose its contents.
            if (out != it) *out = std::move(*it);
            ++out;
        }
        members.erase(out, members.end());
        return put(WireValue::object(std::move(members)));
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        Frame& f = stack_.back();
        // An empty array is still marked packed, so the check for bytes is what makes [] an Array
        // and keeps Bytes non-empty. The value is built before the pop because f refers to the
        // frame being removed.
        WireValue v = f.packed && !f.bytes.empty() ? WireValue::bytes(std::move(f.bytes))
                                                   : WireValue::array(std::move(f.items));
        stack_.pop_back();
        return put(std::move(v));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(json_library_message(e.what()));
    }

    WireValue& root() { return root_; }
    const std::string& error() const { return error_; }

  private:
    struct Frame {
        bool object = false;
        bool packed = true;  // arrays: every element so far was a byte
        ByteList bytes;
        WireArray items;
        WireObject members;
        std::string key;
    };

    // Keeps the first message only. The false result passes through the callback and stops the
    // tokenizer.
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    bool open(bool object) {
        // Only containers count. With a limit of 2, [[1]] is accepted and the third bracket of
        // [[[1]]] is refused; a bare number needs no frame at all.
        if (stack_.size() >= max_depth_) {
            return fail(fmt::format("JSON nesting is deeper than {} levels", max_depth_));
        }
        stack_.emplace_back();
        stack_.back().object = object;
        return true;
    }

    bool put(WireValue v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = stack_.back();
        if (f.object) {
            f.members.emplace_back(std::move(f.key), std::move(v));
            return true;
        }
        if (f.packed) {
            // The first element that is not a byte turns the packed prefix into values.
            f.packed = false;
            f.items.reserve(f.bytes.size() + 1);
            for (std::uint8_t b : f.bytes) f.items.push_back(WireValue::unsigned_integer(b));
            // Swapping with an empty list releases the memory, which clear would keep until the
            // array ends.
            ByteList().swap(f.bytes);
        }
        f.items.push_back(std::move(v));
        return true;
    }

    std::size_t max_depth_;
    std::vector<Frame> stack_;
    WireValue root_;
    std::string error_;
};

}  // namespace

std::string argument_too_long_text(std::size_t length, std::size_t max_bytes) {
    return fmt::format("the argument is {} bytes long, more than the {} bytes allowed", length,
                       max_bytes);
}

Result<WireValue> read_raw_argument(const RawMember& raw, std::size_t max_depth,
                                    std::size_t max_bytes) {
    // Refuses before raw.text is used, and reports raw.length as the size.
    if (raw.over_limit() || raw.length > max_bytes)
        return Err(argument_too_long_text(raw.length, max_bytes));
    return parse_wire(raw.text, max_depth, max_bytes);
}

Result<WireValue> parse_wire(std::string_view text, std::size_t max_depth, std::size_t max_bytes) {
    // The size check comes first, so an oversized text is not even scanned for NUL bytes.
    if (text.size() > max_bytes) return Err(argument_too_long_text(text.size(), max_bytes));
    PELMIRAN_TRY(refuse_nul_byte(text));
    Builder builder(max_depth);
    bool ok = false;
    // Exceptions end here and become refusals, so callers handle a single kind of failure. Running
    // out of memory gets its own text.
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::bad_alloc&) {
        return Err("not enough memory to read the argument");
    } catch (const std::exception& e) {
        return Err(e.what());
    }
    if (!ok) return Err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    // root() returns a reference, so without the move the whole tree would be copied.
    return std::move(builder.root());
}

WireValue wire_from_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return WireValue();
        case Json::value_t::boolean:
            return WireValue(value.get<bool>());
        case Json::value_t::number_integer:
            return WireValue::integer(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return WireValue::unsigned_integer(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return WireValue::floating(value.get<double>());
        case Json::value_t::string:
            return WireValue::string(value.get<std::string>());
        case Json::value_t::binary: {
            const auto& b = value.get_binary();
            // Bytes must not be empty, so an empty binary becomes an empty Array, as [] does when
            // parsed.
            if (b.empty()) return WireValue::array({});
            return WireValue::bytes(ByteList(b.begin(), b.end()));
        }
        // Arrays are not packed here: [1,2] becomes an Array, though parse_wire would give Bytes.
        // Readers must therefore accept both, through is_array and element.
        case Json::value_t::array: {
            WireArray items;
            items.reserve(value.size());
            for (const auto& e : value) items.push_back(wire_from_json(e));
            return WireValue::array(std::move(items));
        }
        case Json::value_t::object: {
            // The object already holds one member per key in byte order.
            WireObject members;
            members.reserve(value.size());
            for (const auto& [k, v] : value.get_ref<const Json::object_t&>()) {
                members.emplace_back(k, wire_from_json(v));
            }
            return WireValue::object(std::move(members));
        }
    }
    return WireValue();
}

// Recurses once per nesting level and leaves the source's strings and containers moved from, so
// the value should not be read afterwards.
Json take_json(WireValue&& value) {
    switch (value.kind()) {
        case WireValue::Kind::Null:
            return nullptr;
        case WireValue::Kind::Boolean:
            return value.as_bool();
        case WireValue::Kind::Integer:
            return value.as_integer();
        case WireValue::Kind::Unsigned:
            return value.as_unsigned();
        case WireValue::Kind::Float:
            return value.as_float();
        case WireValue::Kind::String:
            return std::move(value.as_string());
        case WireValue::Kind::Bytes: {
            Json out = Json::array();
            auto& arr = out.get_ref<Json::array_t&>();
            arr.reserve(value.as_bytes().size());
            // Each byte becomes an unsigned JSON number again, so the result is an ordinary array
            // and not a binary value.
            for (std::uint8_t b : value.as_bytes()) arr.emplace_back(static_cast<std::uint64_t>(b));
            return out;
        }
        case WireValue::Kind::Array: {
            Json out = Json::array();
            auto& arr = out.get_ref<Json::array_t&>();
            arr.reserve(value.as_array().size());
            for (auto& e : value.as_array()) arr.push_back(take_json(std::move(e)));
            return out;
        }
        case WireValue::Kind::Object: {
            Json out = Json::object();
            auto& obj = out.get_ref<Json::object_t&>();
            for (auto& [k, v] : value.as_object())
                obj.emplace_hint(obj.end(), std::move(k), take_json(std::move(v)));
            return out;
        }
    }
    return nullptr;
}

}  // namespace pelmiran::wire
