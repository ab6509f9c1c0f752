#pragma once
// What the page keeps between starts, kept in the workspace database instead of the page's own
// storage (which is plain text under the user's home folder): each matter's Copilot
// conversations and their turns, the recent searches and the page's audit trail. Like the
// draft checkpoints these write their tables directly, outside the repository pipeline: no
// revision, no audit event. Every input is checked against its limits before the workspace is
// opened, and a refused call changes nothing.
#include <cstddef>
#include <string_view>

#include "json/json.h"
#include "native_state.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

inline constexpr std::size_t kMaxMemoryIdBytes = 200;
inline constexpr std::size_t kMaxConversationTitleBytes = 1'000;
inline constexpr std::size_t kMaxConversationStateBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxConversationTurns = 500;
inline constexpr std::size_t kMaxTurnContentBytes = 1'000'000;
inline constexpr std::size_t kMaxConversationBytes = 8 * 1024 * 1024;
// The page shows at most 24 conversations of a matter; older ones are not kept either.
inline constexpr std::size_t kMaxConversationsPerMatter = 24;
inline constexpr std::size_t kMaxRecentSearches = 20;
inline constexpr std::size_t kMaxRecentSearchBytes = 500;
inline constexpr std::size_t kMaxAuditEntryBytes = 16 * 1024;
inline constexpr std::size_t kMaxAuditEntries = 100;

// The texts of the refusals, as the page shows them.
inline constexpr std::string_view kMatterNotFoundText = "The matter was not found.";
inline constexpr std::string_view kConversationOfAnotherMatterText =
    "This conversation belongs to another matter.";
inline constexpr std::string_view kConversationTooLargeText =
    "The conversation is too large to keep.";

// The matter's conversations, most recently saved first:
// [{id, title, updated_at, state, turns: [{id, role, content}]}]. An unknown matter is refused.
Result<Json> list_copilot_conversations(NativeState& state, ProtectedKeyStore& keys,
                                        std::string_view window_label,
                                        std::string_view workspace_path,
                                        std::string_view matter_id);
// Stores one conversation ({id, title, updated_at, state (an object), turns}) whole, in place
// of what was kept under its id, and drops the matter's conversations beyond the newest 24.
// Answers {saved_at}.
Result<Json> save_copilot_conversation(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label,
                                       std::string_view workspace_path, std::string_view matter_id,
                                       const Json& conversation);
// Removes one conversation of the matter, or (with no id) every one. null either way; a
// conversation of another matter is refused and kept.
Result<Json> delete_copilot_conversations(NativeState& state, ProtectedKeyStore& keys,
                                          std::string_view window_label,
                                          std::string_view workspace_path,
                                          std::string_view matter_id,
                                          const std::string* conversation_id);

// The recent searches, newest first.
Result<Json> list_recent_searches(NativeState& state, ProtectedKeyStore& keys,
                                  std::string_view window_label, std::string_view workspace_path);
// Replaces the recent searches with `searches` (a list of texts, newest first).
Result<Json> save_recent_searches(NativeState& state, ProtectedKeyStore& keys,
                                  std::string_view window_label, std::string_view workspace_path,
                                  const Json& searches);

// The audit trail's entries, oldest first.
Result<Json> list_audit_entries(NativeState& state, ProtectedKeyStore& keys,
                                std::string_view window_label, std::string_view workspace_path);
// Appends entries (a list of objects, oldest first) and keeps the newest 100.
Result<Json> append_audit_entries(NativeState& state, ProtectedKeyStore& keys,
                                  std::string_view window_label, std::string_view workspace_path,
                                  const Json& entries);

}  // namespace pelmiran
