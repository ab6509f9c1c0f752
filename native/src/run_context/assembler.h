#pragma once
// The context assembler: from a request and the workspace's documents and matter entities it
// builds the bounded, digest-addressed input context of one AI run (payload, manifest,
// omissions and conflicts). Every list is built in a fixed order, so the same request over the
// same data gives the same digests. It only reads.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"
#include "run_context/context_request.h"
#include "secure_storage/key_vault.h"

namespace pelmiran::run_context {

inline constexpr std::string_view kAssembleCommand = "assemble_local_context";
inline constexpr std::string_view kContextPersistenceError = "context persistence error";
inline constexpr std::string_view kNotSerializable = "context is not JCS serializable";

// Characters (UTF-8 bytes that are not continuation bytes) divided by 4, rounded up; 1 for the
// empty text.
std::uint64_t estimate_tokens(std::string_view text);

// "sha256:" and the SHA-256 of the value's canonical JSON bytes. A value holding text that is
// not valid UTF-8 has no canonical form: "context is not JCS serializable".
Result<std::string> context_digest(const Json& value);

// The digest of an item's content: context_digest of the content as a JSON string value
// (quotation marks and escapes included), never of the raw text.
Result<std::string> content_item_digest(std::string_view content);

// The assembly on an open connection whose lock the caller holds. The answer is
// {conflicts, manifest, omissions, payload}; a failure is one of the assembler's texts and no
// part of the context.
Result<Json> assemble_context(Database& db, const ContextAssemblyRequest& request);

// The command body: the window's connection, locked from the first read to the last digest,
// with every read inside one read transaction.
Result<Json> assemble_local_context(NativeState& state, ProtectedKeyStore& keys,
                                    std::string_view window_label, std::string_view workspace_path,
                                    const ContextAssemblyRequest& request);

}  // namespace pelmiran::run_context
