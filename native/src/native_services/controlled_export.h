#pragma once
// Spending a one-time controlled-export authorization: the approved bytes stored with the
// authorization are written to a new file at a destination the native save dialog granted.
//
// The road is journalled so that no crash can burn an authorization without its file or
// produce two files from one authorization:
//   reserve   one transaction (synchronous=FULL) marks the authorization consumed and
//             records a pending journal row naming destination and temporary file;
//   write     exclusive temporary file, data synchronised, moved into place with a rename
//             that never replaces a file, folder synchronised;
//   complete  the journal row is marked completed only once file and folder are durable.
// Recovery, at the start of every call and after a failed write, settles pending rows: an
// export whose destination holds the expected digest is completed, any other is released
// (temporary file removed, authorization usable again).
//
// Calls on any connection to one workspace database are serialised by an advisory lock on
// the workspace folder, so one call's recovery never settles another call's export while
// that export is still being written.
#include <filesystem>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

// Why an authorization cannot be spent, one text per cause.
inline constexpr std::string_view kControlledExportUnknown =
    "Controlled export authorization is not known to this workspace";
inline constexpr std::string_view kControlledExportUsed =
    "Controlled export authorization was already used; export again for a new one";
inline constexpr std::string_view kControlledExportExpired =
    "Controlled export authorization expired; export again for a new one";
inline constexpr std::string_view kControlledExportStale =
    "The draft changed since this export was authorized; the approved version is no longer "
    "current";

// ".pelmiran-controlled-export-" + the first 16 hexadecimal digits of SHA-256 of the
// authorization + ".tmp": fixed for one authorization, different between two.
std::string controlled_export_temporary_name(std::string_view authorization);

// Settles every pending journal row, oldest first, on a locked connection whose journal
// table exists.
Status recover_pending_controlled_exports(Database& db);

// Claims the destination from the save dialog's grants for the window, then spends the
// authorization. Answers {destinationPath, outputDigest} or one failure text.
Result<Json> consume_controlled_export(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label,
                                       std::string_view workspace_path,
                                       std::string_view authorization,
                                       std::string_view destination_path);

// The part after the destination has been claimed from the native picker grants:
// `destination` is the canonical path the claim answered. Answers {destinationPath,
// outputDigest}.
Result<Json> consume_claimed_controlled_export(NativeState& state, ProtectedKeyStore& keys,
                                               std::string_view window_label,
                                               std::string_view workspace_path,
                                               std::string_view authorization,
                                               const std::filesystem::path& destination);

}  // namespace pelmiran
