#pragma once
// Records of the query answers: each record declares its members once (key, column, how the
// column is read, the fallback of a JSON-text column), and that declaration gives both the
// select list of its statements and the writer that turns one result row into compact JSON
// text. Rows are written straight from the statement, members in the byte order of their
// keys as a generic JSON object orders them; no JSON value is built per row.
#include <sqlcipher/sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmiran::repositories::queries {

enum class Read : std::uint8_t {
    Text,        // TEXT holding valid UTF-8
    TextOrNull,  // NULL as null, else as Text
    Integer,     // INTEGER
    Number,      // INTEGER or REAL; infinite or NaN as null
    Boolean,     // INTEGER: 0 false, anything else true
    JsonText,    // Text holding one JSON value, written unchanged; else the fallback
    // Two columns, an e-mail then an id, each NULL or Text: null when both are NULL, else
    // {"email": ..., "id": ...} with null for a NULL one (a person known by either).
    EmailIdOrNull,
    WorkspaceId,  // not a column: the workspace identity the query read
};

enum class Fallback : std::uint8_t { None, EmptyArray, EmptyObject };

struct Member {
    std::string_view key;
    std::string_view column;  // the select-list expression; empty for WorkspaceId
    Read read;
    Fallback fallback = Fallback::None;
};

// The statement columns a member reads.
constexpr int columns_read(Read read) {
    return read == Read::WorkspaceId ? 0 : read == Read::EmailIdOrNull ? 2 : 1;
}

// Appends the value of column `index` (and the next, for a two-column read) of the
// statement's current row read as `read`, or answers false when the stored value cannot be
// read that way (the row fails).
bool append_column(std::string& out, sqlite3_stmt* stmt, int index, Read read, Fallback fallback);

// The JSON value of a JSON-text column as written into a record: members in the byte order
// of their keys, numbers in their shortest form. False when the text is not one JSON value
// (a NUL byte, nesting deeper than the reader allows, anything after the value).
bool append_json_text(std::string& out, std::string_view text);

class RecordSpec {
  public:
    explicit RecordSpec(std::span<const Member> members);

    // The columns in declaration order, comma separated, for "SELECT <list> FROM ...".
    const std::string& select_list() const { return select_list_; }
    // The statement column that holds the member `key`, or -1.
    int column_of(std::string_view key) const;
    std::span<const Member> members() const { return declared_; }

    // Appends the record of the current row; false (with `out` partly written) when a
    // column cannot be read.
    bool append_row(std::string& out, sqlite3_stmt* stmt, std::string_view workspace_id) const;

  private:
    struct Written {
        std::string prefix;  // ',"key":' (no comma for the first member)
        int column;          // -1 for the workspace identity
        Read read;
        Fallback fallback;
    };
    std::span<const Member> declared_;
    std::vector<Written> written_;  // in key byte order
    std::string select_list_;
};

// The answer text, written row by row straight into one buffer that grows geometrically: no
// row is written twice and the answer is never joined at the end, and while it grows it holds
// at most about twice its length.
class AnswerText {
  public:
    void append(std::string_view text) { text_ += text; }
    // The other answer's text after what is here.
    void append(AnswerText&& other);
    // The text itself, for writers that append to it directly.
    std::string& text() { return text_; }
    std::size_t size() const { return text_.size(); }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

}  // namespace pelmiran::repositories::queries
