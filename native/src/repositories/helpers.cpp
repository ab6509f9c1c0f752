#include "repositories/helpers.h"

#include <exception>

#include "crypto/random_id.h"
#include "repositories/wire/compact_writer.h"
#include "text/calendar_date.h"
#include "text/white_space.h"

namespace pelmiran::repositories {
namespace {

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!next_code_point(text, i)) return false;
    }
    return true;
}

RepositoryError labelled(std::string_view label, std::string_view predicate) {
    std::string message(label);
    message += predicate;
    return validation_error(message);
}

}  // namespace

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto cp = next_code_point(text, i);
        if (!cp || !is_unicode_white_space(*cp)) return false;
    }
    return true;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080–U+009F are the two-byte sequences C2 80 to C2 9F.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if (b1 >= 0x80 && b1 <= 0x9F) return true;
        }
        ++i;
    }
    return false;
}

RepositoryResult<void> validate_identifier(std::string_view value, std::string_view label) {
    if (is_blank(value) || value.size() > kMaxIdentifierBytes || has_control_character(value))
        return labelled(label, " is invalid");
    return {};
}

RepositoryResult<void> validate_required_text(std::string_view value, std::string_view label) {
    if (is_blank(value) || value.size() > kMaxRequiredTextBytes)
        return labelled(label, " is invalid");
    return {};
}

RepositoryResult<void> validate_bounded_text(std::string_view value, std::string_view label,
                                             std::size_t max_bytes) {
    if (auto r = validate_required_text(value, label); !r.ok()) return r;
    return validate_text_length(value, label, max_bytes);
}

RepositoryResult<void> validate_calendar_date(std::string_view value, std::string_view label) {
    if (!is_calendar_date(value)) return labelled(label, " is not a calendar date (YYYY-MM-DD)");
    return {};
}

RepositoryResult<void> validate_text_length(std::string_view value, std::string_view label,
                                            std::size_t max_bytes) {
    if (value.size() > max_bytes) return labelled(label, " is too large");
    return {};
}

RepositoryResult<void> validate_optional_text(const std::optional<std::string>& value,
                                              std::string_view label, std::size_t max_bytes) {
    if (!value) return {};
    return validate_text_length(*value, label, max_bytes);
}

RepositoryResult<void> validate_allowed_value(std::string_view value,
                                              std::initializer_list<std::string_view> allowed,
                                              std::string_view label) {
    for (auto a : allowed)
        if (a == value) return {};
    return labelled(label, " is invalid");
}

RepositoryResult<void> expect_single_row(std::int64_t changed_rows, std::string_view entity) {
    if (changed_rows != 1) return not_found(entity);
    return {};
}

RepositoryResult<std::string> new_prefixed_id(Database&, std::string_view prefix) {
    try {
        return random_prefixed_id(prefix);
    } catch (const std::exception&) {
        return persistence_error();
    }
}

RepositoryResult<std::string> bounded_json_text(const Json& value, std::string_view label,
                                                std::size_t max_bytes) {
    std::string text;
    wire::append_compact_json(text, value);
    // A text member that is not valid UTF-8 has no JSON form.
    if (!is_valid_utf8(text)) return labelled(label, " is invalid");
    if (text.size() > max_bytes) return labelled(label, " is too large");
    return text;
}

RepositoryResult<void> require_matter_row(Database& db, std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(auto found,
                        read_one<std::int64_t>(db, "SELECT 1 FROM matters WHERE id=?1", matter_id));
    if (!found) return not_found("matter");
    return {};
}

}  // namespace pelmiran::repositories
