#include "repositories/artefact_text.h"

#include "crypto/crypto.h"
#include "repositories/helpers.h"
#include "text/white_space.h"

namespace pelmiran::repositories {

RepositoryResult<std::int64_t> next_artefact_version_number(Database& db,
                                                            std::string_view artefact_id) {
    PELMIRAN_TRY_ASSIGN(
        auto next,
        read_one<std::int64_t>(
            db,
            "SELECT COALESCE(MAX(version_number),0)+1 FROM artefact_versions WHERE artefact_id=?1",
            artefact_id));
    if (!next) return persistence_error();
    return *next;
}

std::int64_t artefact_word_count(std::string_view content) {
    std::int64_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < content.size();) {
        const auto b = static_cast<unsigned char>(content[i]);
        bool blank;
        if (b < 0x80) {
            // Most content is ASCII: no decoding needed.
            blank = (b >= 0x09 && b <= 0x0D) || b == 0x20;
            ++i;
        } else if (auto cp = next_code_point(content, i)) {
            blank = is_unicode_white_space(*cp);
        } else {
            blank = false;
            ++i;
        }
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    return words;
}

std::string artefact_content_hash(std::string_view content) {
    return sha256_hex(content);
}

}  // namespace pelmiran::repositories
