#include "commands/command_table.h"

#include <unordered_map>

#include "commands/egress_policy.h"
#include "commands/files/folder_scan.h"
#include "commands/files/selected_export.h"
#include "commands/files/workspace_excerpts.h"
#include "commands/native_services.h"
#include "commands/provider_keys.h"
#include "commands/repository.h"
#include "commands/run_context.h"
#include "commands/run_outbox.h"
#include "commands/workspace_approval.h"
#include "commands/workspace_recovery.h"
#include "document_foundation/backup_commands.h"
#include "document_foundation/import_command.h"
#include "document_foundation/job_commands.h"
#include "document_foundation/legacy_commands.h"
#include "document_foundation/lifecycle_commands.h"
#include "document_foundation/query_commands.h"

namespace pelmiran {

std::string answer_envelope_text(const CommandAnswer& answer) {
    std::string text = answer.ok ? "{\"ok\":" : "{\"error\":";
    if (answer.ok && answer.text) {
        text.reserve(text.size() + answer.text->size() + 1);
        text += *answer.text;
    } else {
        text += answer.record ? json_text(*answer.record) : json_text(answer.value);
    }
    text += '}';
    return text;
}

const Json& CommandContext::arg(std::string_view key) const {
    for (std::size_t i = 0; i < row.args.size(); ++i)
        if (row.args[i].key == key) return args[i];
    static const Json kNull;
    return kNull;
}

namespace {

using enum ArgType;

// Later subsystems add their rows here as they are built.
const std::vector<CommandRow>& rows() {
    static const std::vector<CommandRow> table = {
        {"allow_workspace_path",
         {{"path", Text}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_allow_workspace_path},
        {"get_default_workspace",
         {},
         kApplication | kNativeState,
         Pool::Blocking,
         serve_get_default_workspace},
        {"scan_directory",
         {{"path", Text}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_scan_directory},
        {"scan_directory_paginated",
         {{"path", Text}, {"cursor", Count, true}, {"pageSize", Count, true}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_scan_directory_paginated},
        {"list_workspace_text_excerpts",
         {{"workspacePath", Text}},
         kApplication | kNativeState,
         Pool::Blocking,
         serve_list_workspace_text_excerpts},
        {"write_selected_export",
         {{"path", Text}, {"contents", Bytes}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_write_selected_export},
        {"create_database_backup",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Worker,
         serve_create_database_backup},
        {"initialize_database",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Worker,
         serve_initialize_database},
        {"check_database_integrity",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Worker,
         serve_check_database_integrity},
        {"consume_controlled_export",
         {{"workspacePath", Text}, {"authorization", Text}, {"destinationPath", Text}},
         kNativeState,
         Pool::Worker,
         serve_consume_controlled_export},
        {"save_draft_recovery",
         {{"workspacePath", Text},
          {"matterId", Text},
          {"scopeKey", Text},
          {"title", Text},
          {"content", Text}},
         kNativeState,
         Pool::Worker,
         serve_save_draft_recovery},
        {"load_draft_recovery",
         {{"workspacePath", Text}, {"matterId", Text}, {"scopeKey", Text}},
         kNativeState,
         Pool::Worker,
         serve_load_draft_recovery},
        {"remove_draft_recovery",
         {{"workspacePath", Text}, {"matterId", Text}, {"scopeKey", Text}},
         kNativeState,
         Pool::Worker,
         serve_remove_draft_recovery},
        {"execute_repository_command",
         {{"workspacePath", Text}, {"envelope", Envelope}},
         kNativeState,
         Pool::Blocking,
         serve_execute_repository_command},
        {"verify_document_egress_policy_signature",
         {{"value", Any}},
         kNoState,
         Pool::Worker,
         serve_verify_document_egress_policy_signature},
        {"execute_repository_query",
         {{"workspacePath", Text}, {"envelope", Envelope}},
         kNativeState,
         Pool::Blocking,
         serve_execute_repository_query},
        {"secure_auth_get", {}, kApplication, Pool::Worker, serve_secure_auth_get},
        {"secure_auth_set", {{"value", Text}}, kApplication, Pool::Worker, serve_secure_auth_set},
        {"secure_auth_remove", {}, kApplication, Pool::Worker, serve_secure_auth_remove},
        {"set_ai_provider_key",
         {{"provider", Text}, {"key", Text}},
         kNoState,
         Pool::Blocking,
         serve_set_ai_provider_key},
        {"get_ai_provider_key",
         {{"provider", Text}},
         kNoState,
         Pool::Blocking,
         serve_get_ai_provider_key},
        {"export_workspace_recovery_key",
         {{"workspacePath", Text}, {"destinationPath", Text}, {"passphrase", Text}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_export_workspace_recovery_key},
        {"import_workspace_recovery_key",
         {{"workspacePath", Text}, {"recoveryPath", Text}, {"passphrase", Text}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_import_workspace_recovery_key},
        {"schedule_database_restore",
         {{"workspacePath", Text},
          {"backupPath", Text},
          {"recoveryPath", Text},
          {"passphrase", Text}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_schedule_database_restore},
        {"list_workspace_backups",
         {{"workspacePath", Text}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_list_workspace_backups},
        {"get_workspace_encryption_status",
         {{"workspacePath", Text}},
         kApplication | kNativeState,
         Pool::Worker,
         serve_get_workspace_encryption_status},
        {"create_run_outbox",
         {{"workspacePath", Text}, {"input", Any}},
         kNativeState,
         Pool::Blocking,
         serve_create_run_outbox},
        {"update_run_outbox",
         {{"workspacePath", Text}, {"input", Any}},
         kNativeState,
         Pool::Blocking,
         serve_update_run_outbox},
        {"transition_run_outbox",
         {{"workspacePath", Text}, {"input", Any}},
         kNativeState,
         Pool::Blocking,
         serve_transition_run_outbox},
        {"get_run_outbox",
         {{"workspacePath", Text}, {"desktopRequestId", Text}, {"matterId", Text}},
         kNativeState,
         Pool::Blocking,
         serve_get_run_outbox},
        {"list_run_outbox_events",
         {{"workspacePath", Text}, {"desktopRequestId", Text}, {"matterId", Text}},
         kNativeState,
         Pool::Blocking,
         serve_list_run_outbox_events},
        {"resolve_local_input_revisions",
         {{"workspacePath", Text}, {"matterId", Text}, {"revisions", Any}},
         kNativeState,
         Pool::Blocking,
         serve_resolve_local_input_revisions},
        {"assemble_local_context",
         {{"workspacePath", Text}, {"request", Any}},
         kNativeState,
         Pool::Blocking,
         serve_assemble_local_context},
        {"verify_run_outbox_chain",
         {{"workspacePath", Text}, {"desktopRequestId", Text}, {"matterId", Text}},
         kNativeState,
         Pool::Blocking,
         serve_verify_run_outbox_chain},
        {"purge_run_outbox_private",
         {{"workspacePath", Text}, {"desktopRequestId", Text}, {"matterId", Text}},
         kNativeState,
         Pool::Blocking,
         serve_purge_run_outbox_private},
        {"recover_runtime_task",
         {{"workspacePath", Text}, {"matterId", Text}, {"taskType", Text}},
         kNativeState,
         Pool::Blocking,
         serve_recover_runtime_task},
        {"recover_controlled_drafting_run",
         {{"workspacePath", Text}, {"matterId", Text}},
         kNativeState,
         Pool::Blocking,
         serve_recover_controlled_drafting_run},
        {"import_document",
         {{"input", Any}},
         kNativeState,
         Pool::Blocking,
         document_foundation::serve_import_document},
        {"run_next_document_job",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Blocking,
         document_foundation::serve_run_next_document_job},
        {"get_document_job",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_get_document_job},
        {"cancel_document_job",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_cancel_document_job},
        {"recover_document_operations",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Blocking,
         document_foundation::serve_recover_document_operations},
        {"get_backup_schedule",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_get_backup_schedule},
        {"set_backup_schedule",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_set_backup_schedule},
        {"run_due_backup",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_run_due_backup},
        {"get_ocr_capabilities",
         {},
         kNoState,
         Pool::Worker,
         document_foundation::serve_get_ocr_capabilities},
        {"prepare_legacy_matter_import",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_prepare_legacy_matter_import},
        {"finalize_legacy_matter_import",
         {{"workspacePath", Text}, {"sourceHash", Text}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_finalize_legacy_matter_import},
        {"list_document_versions",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_list_document_versions},
        {"get_document_preview",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_get_document_preview},
        {"search_document_spans",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_search_document_spans},
        {"list_matter_intelligence_spans",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_list_matter_intelligence_spans},
        {"list_document_reviews",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_list_document_reviews},
        {"resolve_document_review",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_resolve_document_review},
        {"tombstone_document_version",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_tombstone_document_version},
        {"validate_document_consistency",
         {{"workspacePath", Text}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_validate_document_consistency},
        {"export_document_version",
         {{"input", Any}},
         kNativeState,
         Pool::Worker,
         document_foundation::serve_export_document_version},
    };
    return table;
}

}  // namespace

std::span<const CommandRow> command_table() {
    return rows();
}

const CommandRow* find_command(std::string_view name) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const CommandRow*> m;
        for (const auto& row : rows()) m.emplace(row.name, &row);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace pelmiran
