#pragma once
// The rules every writer of artefact versions shares: how the next version is numbered, how
// words are counted and how the content is hashed. A version saved by a command, by a
// matter-intelligence bundle, by a controlled-drafting proposal or by the legacy import must
// agree on all three, so they live here once.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "repositories/errors.h"

namespace pelmiran::repositories {

// One more than the artefact's greatest version number, or 1 without versions. A gap left by
// numbers that were skipped is never refilled. Every failure is the persistence error.
RepositoryResult<std::int64_t> next_artefact_version_number(Database& db,
                                                            std::string_view artefact_id);

// Maximal runs of code points that are not Unicode White_Space. Markup counts as text; a byte
// that does not begin a well-formed UTF-8 sequence counts as one non-blank character.
std::int64_t artefact_word_count(std::string_view content);

// The bare lower-case hexadecimal SHA-256 of the content bytes exactly as received.
std::string artefact_content_hash(std::string_view content);

}  // namespace pelmiran::repositories
