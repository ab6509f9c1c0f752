// A bounded reader of RTF text: groups, control words, hexadecimal and Unicode escapes, the
// destinations that hold no document text skipped. It never recurses, so a hostile nesting
// costs at most the group stack, and that is capped.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document_foundation/extraction.h"
#include "text/utf8_encode.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

namespace {

// Windows-1252 for 0x80..0x9F (0 where the code page leaves the byte undefined); the other
// bytes are their Latin-1 code points.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t from_code_page(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) {
        const char32_t mapped = kCp1252High[byte - 0x80];
        return mapped != 0 ? mapped : 0xFFFD;
    }
    return byte;
}

// Destinations whose text is not the document's: tables of fonts, colours and styles, the
// document information, pictures and objects, field instructions, revision tables.
bool skipped_destination(std::string_view word) {
    static constexpr std::string_view kSkipped[] = {"fonttbl",
                                                    "colortbl",
                                                    "stylesheet",
                                                    "info",
                                                    "pict",
                                                    "object",
                                                    "fldinst",
                                                    "listtable",
                                                    "listoverridetable",
                                                    "rsidtbl",
                                                    "generator",
                                                    "xmlnstbl",
                                                    "themedata",
                                                    "colorschememapping",
                                                    "datastore",
                                                    "latentstyles",
                                                    "revtbl",
                                                    "pgdsctbl",
                                                    "filetbl",
                                                    "bkmkstart",
                                                    "bkmkend",
                                                    "mmathPr",
                                                    "userprops",
                                                    "nonshppict",
                                                    "shppict",
                                                    "private",
                                                    "protusertbl",
                                                    "xe",
                                                    "tc",
                                                    "template"};
    for (std::string_view s : kSkipped)
        if (s == word) return true;
    return false;
}

constexpr std::size_t kMainFlow = static_cast<std::size_t>(-1);

struct Group {
    bool skip = false;
    int uc = 1;
    std::size_t target = kMainFlow;  // a footnote writes to its own note
};

class RtfReader {
  public:
    explicit RtfReader(std::string_view in) : in_(in) {}

    Result<std::vector<std::string>> read() {
        if (!in_.starts_with("{\\rtf")) return Err("RTF document is invalid: no {\\rtf header");
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                if (stack_.size() >= kRtfDepthLimit)
                    return Err("RTF groups are nested deeper than " +
                               std::to_string(kRtfDepthLimit) + " levels");
                stack_.push_back(stack_.empty() ? Group{} : stack_.back());
                group_start_ = true;
                continue;
            }
            if (c == '}') {
                if (stack_.empty()) break;
                stack_.pop_back();
                group_start_ = false;
                if (stack_.empty()) break;  // the document's own group has ended
                continue;
            }
            if (c == '\\') {
                control();
                continue;
            }
            group_start_ = false;
            if (c == '\r' || c == '\n') continue;
            text(from_code_page(static_cast<unsigned char>(c)));
        }
        end_paragraph();
        for (std::string& note : notes_) pieces_.push_back(std::move(note));
        std::vector<std::string> kept;
        for (std::string& piece : pieces_)
            if (!trim_white_space(piece).empty()) kept.push_back(std::move(piece));
        if (kept.empty()) return Err("RTF contains no deterministic text");
        return kept;
    }

  private:
    Group& group() {
        static Group outside;
        return stack_.empty() ? outside : stack_.back();
    }

    std::string& out() {
        const std::size_t target = group().target;
        return target == kMainFlow ? current_ : notes_[target];
    }

    void end_paragraph() {
        pieces_.push_back(std::move(current_));
        current_.clear();
        table_rows_ = false;
    }

    // A character of the document, or one of the replacement characters that follow a \u.
    void text(char32_t cp) {
        if (pending_skip_ > 0) {
            --pending_skip_;
            return;
        }
        if (group().skip) return;
        // The first text after a table that is not itself in the table begins a new piece.
        if (table_rows_ && !in_table_ && group().target == kMainFlow) end_paragraph();
        if (high_surrogate_ != 0) {
            append_utf8(out(), 0xFFFD);
            high_surrogate_ = 0;
        }
        if (cp != 0) append_utf8(out(), cp);  // never a NUL in extracted text
    }

    void raw(std::string_view s) {
        if (group().skip) return;
        if (table_rows_ && !in_table_ && group().target == kMainFlow) end_paragraph();
        out() += s;
    }

    void unicode(long value) {
        pending_skip_ = 0;
        char32_t cp = static_cast<char32_t>(value < 0 ? value + 65536 : value);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            high_surrogate_ = cp;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF && high_surrogate_ != 0) {
            const char32_t full = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (cp - 0xDC00);
            high_surrogate_ = 0;
            text(full);
        } else {
            text(cp);
        }
        pending_skip_ = group().uc;
    }

    void control() {
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        const bool at_start = group_start_;
        group_start_ = false;
        if (!is_letter(c)) {
            ++pos_;
            switch (c) {
                case '\'': {
                    if (pos_ + 2 > in_.size()) return;
                    const int hi = hex(in_[pos_]), lo = hex(in_[pos_ + 1]);
                    pos_ += 2;
                    if (hi < 0 || lo < 0) return;
                    text(from_code_page(static_cast<unsigned char>(hi * 16 + lo)));
                    return;
                }
                case '*':
                    // An optional destination: a reader that does not know it skips it.
                    if (at_start) group().skip = true;
                    return;
                case '\\':
                case '{':
                case '}':
                    text(static_cast<unsigned char>(c));
                    return;
                case '~':
                    text(0x00A0);
                    return;
                case '_':
                    text('-');
                    return;
                case '\r':
                case '\n':
                    if (!group().skip) paragraph_mark();
                    return;
                default:
                    return;  // \- (an optional hyphen) and the rest add nothing
            }
        }
        const std::size_t start = pos_;
        while (pos_ < in_.size() && pos_ - start < 32 && is_letter(in_[pos_])) ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        bool has_param = false;
        long param = 0;
        bool negative = false;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        const std::size_t digits = pos_;
        while (pos_ < in_.size() && pos_ - digits < 10 && in_[pos_] >= '0' && in_[pos_] <= '9') {
            param = param * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        has_param = pos_ > digits;
        if (negative) param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        word_control(word, has_param, param, at_start);
    }

    void paragraph_mark() {
        if (group().target != kMainFlow) {
            out() += ' ';
            return;
        }
        if (in_table_) {
            // A paragraph inside a cell continues the cell.
            current_ += ' ';
            return;
        }
        end_paragraph();
    }

    void word_control(std::string_view word, bool has_param, long param, bool at_start) {
        if (word == "bin") {
            // Binary data of the stated length, never read as text.
            const std::size_t n = has_param && param > 0 ? static_cast<std::size_t>(param) : 0;
            pos_ = n >= in_.size() - pos_ ? in_.size() : pos_ + n;
            return;
        }
        if (at_start && skipped_destination(word)) {
            group().skip = true;
            return;
        }
        if (word == "uc") {
            group().uc = has_param && param >= 0 && param < 16 ? static_cast<int>(param) : 1;
            return;
        }
        if (word == "u") {
            if (has_param) unicode(param);
            return;
        }
        pending_skip_ = 0;
        if (group().skip) return;
        if (word == "footnote") {
            // Notes follow the body, as a Word package's do.
            group().target = notes_.size();
            notes_.emplace_back();
            return;
        }
        if (word == "par" || word == "sect" || word == "page") return paragraph_mark();
        if (word == "pard") {
            in_table_ = false;
            return;
        }
        if (word == "intbl") {
            in_table_ = true;
            return;
        }
        if (word == "line") return raw("\n");
        if (word == "tab" || word == "cell") return raw("\t");
        if (word == "row") {
            if (!current_.empty() && current_.back() == '\t') current_.pop_back();
            current_ += '\n';
            table_rows_ = true;
            in_table_ = false;
            return;
        }
        if (word == "emdash") return text(0x2014);
        if (word == "endash") return text(0x2013);
        if (word == "lquote") return text(0x2018);
        if (word == "rquote") return text(0x2019);
        if (word == "ldblquote") return text(0x201C);
        if (word == "rdblquote") return text(0x201D);
        if (word == "bullet") return text(0x2022);
        if (word == "emspace" || word == "enspace" || word == "qmspace") return text(' ');
    }

    static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<Group> stack_;
    std::vector<std::string> pieces_;
    std::string current_;
    bool group_start_ = false;
    int pending_skip_ = 0;
    char32_t high_surrogate_ = 0;
    bool in_table_ = false;
    bool table_rows_ = false;
    std::vector<std::string> notes_;
};

}  // namespace

Result<std::vector<std::string>> rtf_paragraphs(std::string_view rtf) {
    return RtfReader(rtf).read();
}

}  // namespace pelmiran::document_foundation
