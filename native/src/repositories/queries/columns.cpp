#include "repositories/queries/columns.h"

#include <algorithm>
#include <cmath>

#include "json/json.h"
#include "json/number_format.h"
#include "json/value_writer.h"
#include "text/utf8_check.h"

namespace pelmiran::repositories::queries {
namespace {

using AnswerPolicy = KeyByteOrderPolicy<append_ecmascript_number>;

bool text_of(sqlite3_stmt* stmt, int index, std::string_view& text) {
    if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) return false;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    const int length = sqlite3_column_bytes(stmt, index);
    text = bytes == nullptr ? std::string_view() : std::string_view(bytes, length);
    return is_valid_utf8(text);
}

}  // namespace

bool append_json_text(std::string& out, std::string_view text) {
    if (!refuse_nul_byte(text).ok()) return false;
    auto parsed = parse_json(text);
    if (!parsed.ok()) return false;
    append_json_value<AnswerPolicy>(out, parsed.value());
    return true;
}

bool append_column(std::string& out, sqlite3_stmt* stmt, int index, Read read, Fallback fallback) {
    const int type = sqlite3_column_type(stmt, index);
    switch (read) {
        case Read::TextOrNull:
            if (type == SQLITE_NULL) {
                out += "null";
                return true;
            }
            [[fallthrough]];
        case Read::Text: {
            if (type != SQLITE_TEXT) return false;
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            const int length = sqlite3_column_bytes(stmt, index);
            // Checked as UTF-8 in the pass that writes it: a long text is read once, not twice.
            return append_jcs_utf8_string(
                out, bytes == nullptr ? std::string_view() : std::string_view(bytes, length));
        }
        case Read::Integer:
            if (type != SQLITE_INTEGER) return false;
            append_decimal(out, static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
            return true;
        case Read::Number: {
            double value = 0;
            if (type == SQLITE_INTEGER) {
                value = static_cast<double>(sqlite3_column_int64(stmt, index));
            } else if (type == SQLITE_FLOAT) {
                value = sqlite3_column_double(stmt, index);
            } else {
                return false;
            }
            if (std::isfinite(value)) {
                append_ecmascript_number(out, value);
            } else {
                out += "null";
            }
            return true;
        }
        case Read::Boolean:
            if (type != SQLITE_INTEGER) return false;
            out += sqlite3_column_int64(stmt, index) != 0 ? "true" : "false";
            return true;
        case Read::JsonText: {
            std::string_view text;
            if (!text_of(stmt, index, text)) return false;
            const std::size_t mark = out.size();
            if (append_json_text(out, text)) return true;
            out.resize(mark);
            out += fallback == Fallback::EmptyObject ? "{}" : "[]";
            return true;
        }
        case Read::EmailIdOrNull: {
            const bool no_id = sqlite3_column_type(stmt, index + 1) == SQLITE_NULL;
            if (type == SQLITE_NULL && no_id) {
                out += "null";
                return true;
            }
            out += "{\"email\":";
            if (!append_column(out, stmt, index, Read::TextOrNull, fallback)) return false;
            out += ",\"id\":";
            if (!append_column(out, stmt, index + 1, Read::TextOrNull, fallback)) return false;
            out += '}';
            return true;
        }
        case Read::WorkspaceId:
            break;
    }
    return false;
}

RecordSpec::RecordSpec(std::span<const Member> members) : declared_(members) {
    int column = 0;
    for (const Member& m : members) {
        int index = -1;
        if (m.read != Read::WorkspaceId) {
            if (!select_list_.empty()) select_list_ += ", ";
            select_list_ += m.column;
            index = column;
            column += columns_read(m.read);
        }
        written_.push_back({std::string(m.key), index, m.read, m.fallback});
    }
    std::sort(written_.begin(), written_.end(),
              [](const Written& a, const Written& b) { return a.prefix < b.prefix; });
    for (std::size_t i = 0; i < written_.size(); ++i) {
        std::string prefix = i == 0 ? "" : ",";
        append_jcs_string(prefix, written_[i].prefix);
        prefix += ':';
        written_[i].prefix = std::move(prefix);
    }
}

int RecordSpec::column_of(std::string_view key) const {
    int column = 0;
    for (const Member& m : declared_) {
        if (m.read == Read::WorkspaceId) continue;
        if (m.key == key) return column;
        column += columns_read(m.read);
    }
    return -1;
}

bool RecordSpec::append_row(std::string& out, sqlite3_stmt* stmt,
                            std::string_view workspace_id) const {
    out += '{';
    for (const Written& w : written_) {
        out += w.prefix;
        if (w.column < 0) {
            append_jcs_string(out, workspace_id);
        } else if (!append_column(out, stmt, w.column, w.read, w.fallback)) {
            return false;
        }
    }
    out += '}';
    return true;
}

void AnswerText::append(AnswerText&& other) {
    if (text_.empty()) {
        text_ = std::move(other.text_);
    } else {
        text_ += other.text_;
    }
    std::string().swap(other.text_);
}

}  // namespace pelmiran::repositories::queries
