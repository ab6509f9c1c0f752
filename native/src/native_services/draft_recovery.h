#pragma once
// Crash-recovery copies of unsaved work (drafting-pad drafts, Copilot history) kept in the
// workspace database: one title and body per scope key, bound to the matter that first saved
// it. These write the table directly, outside the repository pipeline: no revision, no audit.
#include <cstddef>
#include <string_view>

#include "json/json.h"
#include "native_state.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

inline constexpr std::size_t kMaxDraftScopeKeyBytes = 500;
inline constexpr std::size_t kMaxDraftTitleBytes = 500;
inline constexpr std::size_t kMaxDraftContentBytes = 1'500'000;

struct DraftRecoveryInput {
    std::string_view workspace_path;
    std::string_view matter_id;
    std::string_view scope_key;
    std::string_view title;    // save only
    std::string_view content;  // save only
};

// {savedAt}. The byte limits are checked before the workspace is opened.
Result<Json> save_draft_recovery(NativeState& state, ProtectedKeyStore& keys,
                                 std::string_view window_label, const DraftRecoveryInput& in);
// {content, savedAt, title}, or null when the matter has no checkpoint under the key.
Result<Json> load_draft_recovery(NativeState& state, ProtectedKeyStore& keys,
                                 std::string_view window_label, const DraftRecoveryInput& in);
// null, whether or not a checkpoint was there.
Result<Json> remove_draft_recovery(NativeState& state, ProtectedKeyStore& keys,
                                   std::string_view window_label, const DraftRecoveryInput& in);

}  // namespace pelmiran
