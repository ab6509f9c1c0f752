/*
 * Reads JSON text while treating two member paths specially: an array of numbers at the byte path
 * becomes one binary value instead of a node per number, and the value at the raw path is lifted
 * out as unparsed text. BytePathSax receives the library's parse events and passes them on to its
 * DOM builder. For the raw path it reaches back into SpliceBuf, the stream the reader is
 * consuming, so both share one read position. NulGuard stands in front of streamed input, and its
 * flag has to be checked after the parse.
 */
#include "json/byte_array_parse.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace pelmiran {

namespace {

using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Takes an int so that the stream's end value can be passed in; it is no space, so skipping stops
// there.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Feeds the library's reader from a source stream, and lets the reader's handler take the
// value that follows a member name out of the input: the reader then sees null in its place,
// so it builds nothing for that value and counts none of its nesting.
class SpliceBuf final : public std::streambuf {
  public:
    explicit SpliceBuf(std::streambuf* source) : source_(source) {}

    // Called right after the reader consumed a member name's closing quote: takes the ":" and
    // the value's text. A string or container ends at its closing quote or bracket (brackets
    // are only counted here: the value's own reader checks them); any other value runs to the
    // next delimiter. False when the input ends first or no value follows.
    bool take_value(RawMember& out, std::size_t limit) {
        out = RawMember{};
        // The length goes on counting past the limit while the text is dropped: with a limit of
        // 10, a value of 12 characters ends as length 12 and empty text.
        auto keep = [&](const char* data, std::size_t n) {
            out.length += n;
            if (out.length <= limit)
                out.text.append(data, n);
            else if (out.text.capacity() != 0)
                std::string().swap(out.text);
        };
        int c = skip_space();
        if (c != ':') return false;
        sbumpc();
        c = skip_space();
        if (c == traits_type::eof()) return false;
        if (c != '"' && c != '{' && c != '[') {
            // A number or word has no closing mark, so the delimiter behind it is only looked at
            // and stays in the input for the reader.
            while (c != traits_type::eof() && !is_space(c) && c != ',' && c != '}' && c != ']') {
                const char ch = static_cast<char>(sbumpc());
                keep(&ch, 1);
                c = sgetc();
            }
            // A delimiter straight after the colon, as in `:,`, means there is no value.
            if (out.length == 0) return false;
        } else if (!take_delimited(keep)) {
            return false;
        }
        // The unread rest is copied first, because it may lie inside spliced_ itself when an
        // earlier value was taken from the same block. After `:12,"b":1}` the reader goes on with
        // `:null,"b":1}`; the colon is put back because the reader still expects one.
        std::string rest(gptr(), egptr());
        spliced_ = ":null";
        spliced_ += rest;
        setg(spliced_.data(), spliced_.data(), spliced_.data() + spliced_.size());
        return true;
    }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // Reached only when the current area is used up, so a spliced remainder is read to its end
        // before the source supplies more.
        const std::streamsize n = source_->sgetn(buf_, sizeof buf_);
        if (n <= 0) return traits_type::eof();
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(*buf_);
    }

  private:
    int skip_space() {
        int c = sgetc();
        while (is_space(c)) {
            sbumpc();
            c = sgetc();
        }
        return c;
    }

    // A string, object or array, scanned a buffer at a time.
    template <class Keep>
    bool take_delimited(Keep& keep) {
        // These three outlast a refill, so a value, or even a backslash and the character it
        // escapes, may be split between two blocks.
        std::size_t depth = 0;
        bool in_string = false;
        bool escaped = false;
        for (;;) {
            if (gptr() == egptr() && underflow() == traits_type::eof()) return false;
            char* p = gptr();
            char* const end = egptr();
            char* const start = p;
            bool done = false;
            while (p < end && !done) {
                const char ch = *p++;
                if (in_string) {
                    if (escaped)
                        escaped = false;
                    else if (ch == '\\')
                        escaped = true;
                    else if (ch == '"')
                        in_string = false, done = depth == 0;
                } else if (ch == '"') {
                    in_string = true;
                } else if (ch == '{' || ch == '[') {
                    ++depth;
                } else if (ch == '}' || ch == ']') {
                    // The value began with an opening bracket if this is reached, so depth is at
                    // least 1. Brackets inside strings do not get here: `{"a":"}"}` ends at its
                    // last character.
                    done = --depth == 0;
                }
            }
            keep(start, static_cast<std::size_t>(p - start));
            // Leaves the read position just behind the last character scanned, which is where
            // take_value splices in the null.
            setg(eback(), p, end);
            if (done) return true;
        }
    }

    std::streambuf* source_;
    std::string spliced_;
    char buf_[1 << 16];
};

// A text in memory as a stream source.
class MemoryBuf final : public std::streambuf {
  public:
    explicit MemoryBuf(std::string_view text) {
        char* p = const_cast<char*>(text.data());  // only ever read
        setg(p, p, p + text.size());
    }
};

// Forwards parse events to the library's DOM builder, except inside the array at the byte path,
// whose elements it gathers itself. A handler that returns false stops the parse; this class sets
// error_ before its own refusals, and the parse functions report that text.
class BytePathSax {
  public:
    BytePathSax(Json& root, JsonMemberPath path, std::size_t max_depth)
        : dom_(root, false), path_(path), max_depth_(max_depth) {}

    // Values at `raw` are taken out of the input through `splice` (see SpliceBuf).
    void take_raw(SpliceBuf* splice, JsonMemberPath raw, std::size_t limit) {
        splice_ = splice;
        raw_path_ = raw;
        raw_limit_ = limit;
    }

    const std::optional<std::string>& error() const { return error_; }
    std::optional<RawMember>& raw() { return raw_; }

    bool null() { return in_bytes_ ? offend(nullptr) : dom_.null(); }
    bool boolean(bool v) { return in_bytes_ ? offend(v) : dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) {
        return in_bytes_ ? offend(v) : dom_.number_integer(v);
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        if (!in_bytes_) return dom_.number_unsigned(v);
        // The library reports non-negative integers here and negative ones through number_integer,
        // where they are offenders. 255 is stored and 256 becomes the offender; after that no more
        // bytes are kept, since the array will not become binary.
        if (nested_ == 0 && !bad_) {
            if (v <= 255)
                bytes_.push_back(static_cast<std::uint8_t>(v));
            else
                bad_ = Json(v);
        }
        return true;
    }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return in_bytes_ ? offend(v) : dom_.number_float(v, s);
    }
    bool string(std::string& s) { return in_bytes_ ? offend(s) : dom_.string(s); }
    bool binary(Json::binary_t& b) { return dom_.binary(b); }
    bool key(std::string& k) {
        // Such a name belongs to an object nested in the byte array, which has no frame and is not
        // built.
        if (in_bytes_) return true;
        Frame& top = frames_.back();
        // The frame's index is also the index of the path name to compare: for a path `a`, `b`,
        // the outermost object is checked for `a` and the object under it for `b`. The flags are
        // set anew for each name, so a match lasts only until the next member.
        const std::size_t at = frames_.size() - 1;
        top.key_matches = top.on_path && at < path_.size() && k == path_[at];
        top.raw_key_matches = false;
        if (splice_ && top.on_raw && at < raw_path_.size() && k == raw_path_[at]) {
            if (at + 1 < raw_path_.size()) {
                // A later value of an enclosing member replaces whatever was taken before.
                top.raw_key_matches = true;
                raw_.reset();
            } else {
                // At the raw path's last name the text is taken before dom_ hears of the name; the
                // reader then delivers the null that dom_ stores under it. If the name is
                // repeated, the later text replaces the earlier one.
                RawMember taken;
                if (!splice_->take_value(taken, raw_limit_)) {
                    error_ = fmt::format("syntax error while parsing the value of `{}`", k);
                    return false;
                }
                raw_ = std::move(taken);
            }
        }
        return dom_.key(k);
    }
    bool start_object(std::size_t n) {
        if (!enter()) return false;
        if (in_bytes_) return nested(Json::object());
        frames_.push_back({true, child_on_path(), false, child_on_raw(), false});
        return dom_.start_object(n);
    }
    bool end_object() {
        // depth_ also counts containers inside the byte array, so it drops before the two cases
        // part.
        --depth_;
        if (in_bytes_) return --nested_, true;
        frames_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        if (!enter()) return false;
        if (in_bytes_) return nested(Json::array());
        // The sizes agree only in the object that holds the path's last name, so for `a`, `b` an
        // array directly under `a` is built as usual. The byte array gets no frame, and dom_ hears
        // nothing of it until its end.
        if (!frames_.empty() && frames_.back().key_matches && frames_.size() == path_.size()) {
            in_bytes_ = true;
            return true;
        }
        frames_.push_back({false, false, false, false, false});
        return dom_.start_array(n);
    }
    bool end_array() {
        --depth_;
        if (!in_bytes_) {
            frames_.pop_back();
            return dom_.end_array();
        }
        // Only the end met with nested_ at zero closes the byte array itself; there is no frame to
        // pop for it.
        if (nested_ > 0) return --nested_, true;
        in_bytes_ = false;
        // `[1,2]` reaches the DOM as a binary value of two bytes, while `[1,300,"x"]` becomes the
        // ordinary array `[300]`.
        if (!bad_) {
            Json::binary_t b(std::move(bytes_));
            return dom_.binary(b);
        }
        // Only the first offending element: the argument reader names exactly that one.
        dom_.start_array(1);
        forward(*bad_);
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = json_library_message(e.what());
        return false;
    }

  private:
    // One frame per open container outside the byte array, outermost first.
    struct Frame {
        bool object;
        bool on_path;      // every enclosing member name matched the path so far
        bool key_matches;  // the current member name is the path's next one
        bool on_raw;       // the same for the raw path
        bool raw_key_matches;
    };

    bool enter() {
        // With a limit of 2, `[[[` is refused at its third bracket.
        if (++depth_ > max_depth_) {
            error_ = fmt::format("JSON nesting is deeper than {} levels", max_depth_);
            return false;
        }
        return true;
    }
    // The outermost object counts as on the path. Array frames carry no match, so a path cannot
    // lead through an array.
    bool child_on_path() const { return frames_.empty() || frames_.back().key_matches; }
    bool child_on_raw() const { return frames_.empty() || frames_.back().raw_key_matches; }
    // Returns true so that the parse runs on and a later syntax error is still found.
    bool offend(Json v) {
        if (nested_ == 0 && !bad_) bad_ = std::move(v);
        return true;
    }
    bool nested(Json empty) {
        // Recorded before nested_ rises, because offend ignores whatever lies deeper. An empty
        // container of the same kind stands for the whole element.
        offend(std::move(empty));
        ++nested_;
        return true;
    }
    // Replays the recorded offender as parse events. Containers were recorded empty by nested(),
    // so a start and an end are enough.
    void forward(Json& v) {
        switch (v.type()) {
            case Json::value_t::null:
                dom_.null();
                break;
            case Json::value_t::boolean:
                dom_.boolean(v.get<bool>());
                break;
            case Json::value_t::number_integer:
                dom_.number_integer(v.get<std::int64_t>());
                break;
            case Json::value_t::number_unsigned:
                dom_.number_unsigned(v.get<std::uint64_t>());
                break;
            case Json::value_t::number_float:
                dom_.number_float(v.get<double>(), "");
                break;
            case Json::value_t::string:
                dom_.string(v.get_ref<std::string&>());
                break;
            case Json::value_t::array:
                dom_.start_array(0), dom_.end_array();
                break;
            default:
                dom_.start_object(0), dom_.end_object();
                break;
        }
    }

    DomParser dom_;
    JsonMemberPath path_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
    std::vector<Frame> frames_;
    bool in_bytes_ = false;
    std::size_t nested_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::optional<Json> bad_;
    std::optional<std::string> error_;
    SpliceBuf* splice_ = nullptr;
    JsonMemberPath raw_path_;
    std::size_t raw_limit_ = 0;
    std::optional<RawMember> raw_;
};

template <class Input>
Result<Json> parse_with(Input&& input, JsonMemberPath path, std::size_t max_depth) {
    // The DOM builder writes into root by reference, so root has to outlive the handler.
    Json root;
    BytePathSax sax(root, path, max_depth);
    const bool ok = Json::sax_parse(std::forward<Input>(input), &sax);
    if (!ok || sax.error()) return Err(sax.error().value_or("JSON text could not be read"));
    return root;
}

// Passes a stream through unchanged up to its first NUL byte, where it ends it and
// remembers having seen one: the JSON reader would take the NUL for the end of its input
// and accept the text before it, whatever follows.
class NulGuard final : public std::streambuf {
  public:
    explicit NulGuard(std::streambuf* source) : source_(source) {}
    bool saw_nul() const { return saw_nul_; }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (saw_nul_ || source_ == nullptr) return traits_type::eof();
        std::streamsize n = source_->sgetn(buf_, sizeof buf_);
        if (n <= 0) return traits_type::eof();
        // What precedes the NUL is still delivered: `{}`, NUL, `x` yields two characters and then
        // the end. The flag keeps later calls at the end too.
        if (const void* nul = std::memchr(buf_, '\0', static_cast<std::size_t>(n))) {
            saw_nul_ = true;
            n = static_cast<const char*>(nul) - buf_;
            if (n == 0) return traits_type::eof();
        }
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(*buf_);
    }

  private:
    std::streambuf* source_;
    bool saw_nul_ = false;
    char buf_[1 << 16];
};

}  // namespace

Result<Json> parse_json_with_bytes(std::string_view text, JsonMemberPath byte_path,
                                   std::size_t max_depth) {
    // The same refusal order as parse_json: a NUL byte, nesting, then syntax.
    PELMIRAN_TRY(refuse_nul_byte(text));
    if (json_nesting_depth(text) > max_depth)
        return Err(fmt::format("JSON nesting is deeper than {} levels", max_depth));
    return parse_with(text, byte_path, max_depth);
}

Result<Json> parse_json_with_bytes(std::istream& in, JsonMemberPath byte_path,
                                   std::size_t max_depth) {
    // Kept on the heap because it carries a 64 KiB buffer.
    auto guard = std::make_unique<NulGuard>(in.rdbuf());
    std::istream guarded(guard.get());
    auto parsed = parse_with(guarded, byte_path, max_depth);
    // Comes before the parse result, because text cut at a NUL may look complete or broken; either
    // way the NUL is the reason given.
    if (guard->saw_nul()) return Err(std::string(kJsonNulRefusal));
    return parsed;
}

namespace {

Result<CallMessage> parse_call_stream(std::streambuf* source, const CallMessagePaths& paths,
                                      std::size_t max_depth) {
    // The stream and the handler must share this one buffer, since take_value works from the exact
    // place the reader has reached.
    auto splice = std::make_unique<SpliceBuf>(source);
    std::istream in(splice.get());
    CallMessage message;
    BytePathSax sax(message.value, paths.bytes, max_depth);
    sax.take_raw(splice.get(), paths.raw, paths.raw_limit);
    const bool ok = Json::sax_parse(in, &sax);
    if (!ok || sax.error()) return Err(sax.error().value_or("JSON text could not be read"));
    // Holds nothing when the raw path did not occur.
    message.raw = std::move(sax.raw());
    return message;
}

}  // namespace

Result<CallMessage> parse_call_message(std::string_view text, const CallMessagePaths& paths,
                                       std::size_t max_depth) {
    PELMIRAN_TRY(refuse_nul_byte(text));
    // Lets text in memory pass through the same splicing as a stream. Nesting is not measured
    // beforehand, since brackets inside the raw value do not count towards max_depth.
    MemoryBuf source(text);
    return parse_call_stream(&source, paths, max_depth);
}

Result<CallMessage> parse_call_message(std::istream& in, const CallMessagePaths& paths,
                                       std::size_t max_depth) {
    auto guard = std::make_unique<NulGuard>(in.rdbuf());
    auto parsed = parse_call_stream(guard.get(), paths, max_depth);
    if (guard->saw_nul()) return Err(std::string(kJsonNulRefusal));
    return parsed;
}

std::vector<std::uint8_t> take_json_bytes(Json& value) {
    // Moves the bytes out, so value no longer holds them afterwards. A plain array is copied
    // element by element instead, and null gives an empty result.
    if (value.is_binary()) return std::move(value.get_binary());
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (const auto& b : value) out.push_back(b.get<std::uint8_t>());
    return out;
}

}  // namespace pelmiran
