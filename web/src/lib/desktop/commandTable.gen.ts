// Written by scripts/lib/command-table-ts.py from native/src/commands/command_table.cpp
// and config/permissions.json; run it after changing either. Do not edit: the ctest
// CommandTablePage fails while this file differs from what the script writes.

/** Each native command by name, with the names of its arguments (values are the host's to check). */
export interface NativeCommandArguments {
  allow_workspace_path: { path: unknown };
  get_default_workspace: Record<string, never>;
  scan_directory: { path: unknown };
  scan_directory_paginated: { path: unknown; cursor?: unknown; pageSize?: unknown; scanId?: unknown };
  list_workspace_text_excerpts: { workspacePath: unknown };
  write_selected_export: { path: unknown; contents: unknown };
  export_draft_pdf: { path: unknown; document: unknown };
  export_invoice_pdf: { path: unknown; document: unknown };
  list_document_fonts: Record<string, never>;
  create_database_backup: { workspacePath: unknown };
  initialize_database: { workspacePath: unknown };
  check_database_integrity: { workspacePath: unknown };
  consume_controlled_export: { workspacePath: unknown; authorization: unknown; destinationPath: unknown };
  save_draft_recovery: { workspacePath: unknown; matterId: unknown; scopeKey: unknown; title: unknown; content: unknown };
  load_draft_recovery: { workspacePath: unknown; matterId: unknown; scopeKey: unknown };
  remove_draft_recovery: { workspacePath: unknown; matterId: unknown; scopeKey: unknown };
  list_copilot_conversations: { workspacePath: unknown; matterId: unknown };
  save_copilot_conversation: { workspacePath: unknown; matterId: unknown; conversation: unknown };
  delete_copilot_conversations: { workspacePath: unknown; matterId: unknown; conversationId?: unknown };
  list_recent_searches: { workspacePath: unknown };
  save_recent_searches: { workspacePath: unknown; searches: unknown };
  list_audit_entries: { workspacePath: unknown };
  append_audit_entries: { workspacePath: unknown; entries: unknown };
  execute_repository_command: { workspacePath: unknown; envelope: unknown };
  verify_document_egress_policy_signature: { value: unknown };
  execute_repository_query: { workspacePath: unknown; envelope: unknown };
  secure_auth_get: Record<string, never>;
  secure_auth_set: { value: unknown };
  secure_auth_remove: Record<string, never>;
  set_ai_provider_key: { provider: unknown; key: unknown };
  get_ai_provider_key: { provider: unknown };
  export_workspace_recovery_key: { workspacePath: unknown; destinationPath: unknown; passphrase: unknown };
  import_workspace_recovery_key: { workspacePath: unknown; recoveryPath: unknown; passphrase: unknown };
  schedule_database_restore: { workspacePath: unknown; backupPath: unknown; recoveryPath: unknown; passphrase: unknown };
  list_workspace_backups: { workspacePath: unknown };
  get_workspace_encryption_status: { workspacePath: unknown };
  create_run_outbox: { workspacePath: unknown; input: unknown };
  update_run_outbox: { workspacePath: unknown; input: unknown };
  transition_run_outbox: { workspacePath: unknown; input: unknown };
  get_run_outbox: { workspacePath: unknown; desktopRequestId: unknown; matterId: unknown };
  list_run_outbox_events: { workspacePath: unknown; desktopRequestId: unknown; matterId: unknown };
  resolve_local_input_revisions: { workspacePath: unknown; matterId: unknown; revisions: unknown };
  assemble_local_context: { workspacePath: unknown; request: unknown };
  verify_run_outbox_chain: { workspacePath: unknown; desktopRequestId: unknown; matterId: unknown };
  purge_run_outbox_private: { workspacePath: unknown; desktopRequestId: unknown; matterId: unknown };
  recover_runtime_task: { workspacePath: unknown; matterId: unknown; taskType: unknown };
  recover_controlled_drafting_run: { workspacePath: unknown; matterId: unknown };
  import_document: { input: unknown };
  run_next_document_job: { workspacePath: unknown };
  get_document_job: { input: unknown };
  cancel_document_job: { input: unknown };
  recover_document_operations: { workspacePath: unknown };
  get_backup_schedule: { workspacePath: unknown };
  set_backup_schedule: { input: unknown };
  run_due_backup: { workspacePath: unknown };
  get_login_autostart: Record<string, never>;
  set_login_autostart: { enabled: unknown };
  get_ocr_capabilities: Record<string, never>;
  prepare_legacy_matter_import: { workspacePath: unknown };
  finalize_legacy_matter_import: { workspacePath: unknown; sourceHash: unknown };
  list_document_versions: { input: unknown };
  get_document_preview: { input: unknown };
  search_document_spans: { input: unknown };
  list_matter_intelligence_spans: { input: unknown };
  list_document_reviews: { input: unknown };
  resolve_document_review: { input: unknown };
  tombstone_document_version: { input: unknown };
  validate_document_consistency: { workspacePath: unknown };
  export_document_version: { input: unknown };
  get_document_page_image: { workspacePath: unknown; documentVersionId: unknown; page: unknown };
  export_searchable_pdf: { workspacePath: unknown; documentVersionId: unknown; path: unknown };
}

export type NativeCommand = keyof NativeCommandArguments;

/** The plugin commands the main window may call, by plugin. */
export interface PluginCommands {
  app: 'bundle_type' | 'framework_version' | 'identifier' | 'name' | 'register_listener' | 'remove_listener' | 'supports_multiple_windows' | 'version';
  'clipboard-manager': 'write_text';
  dialog: 'message' | 'open' | 'save';
  event: 'emit' | 'emit_to' | 'listen' | 'unlisten';
  http: 'fetch' | 'fetch_cancel' | 'fetch_cancel_body' | 'fetch_read_body' | 'fetch_send';
  image: 'from_bytes' | 'from_path' | 'new' | 'rgba' | 'size';
  menu: 'append' | 'create_default' | 'get' | 'insert' | 'is_checked' | 'is_enabled' | 'items' | 'new' | 'popup' | 'prepend' | 'remove' | 'remove_at' | 'set_accelerator' | 'set_as_app_menu' | 'set_as_help_menu_for_nsapp' | 'set_as_window_menu' | 'set_as_windows_menu_for_nsapp' | 'set_checked' | 'set_enabled' | 'set_icon' | 'set_text' | 'text';
  notification: 'batch' | 'cancel' | 'check_permissions' | 'create_channel' | 'delete_channel' | 'get_active' | 'get_pending' | 'is_permission_granted' | 'list_channels' | 'notify' | 'permission_state' | 'register_action_types' | 'register_listener' | 'remove_active' | 'request_permission' | 'show';
  os: 'arch' | 'exe_extension' | 'family' | 'locale' | 'os_type' | 'platform' | 'version';
  path: 'basename' | 'dirname' | 'extname' | 'is_absolute' | 'join' | 'normalize' | 'resolve' | 'resolve_directory';
  process: 'exit' | 'restart';
  resources: 'close';
  shell: 'open';
  tray: 'get_by_id' | 'new' | 'remove_by_id' | 'set_icon' | 'set_icon_as_template' | 'set_icon_with_as_template' | 'set_menu' | 'set_show_menu_on_left_click' | 'set_temp_dir_path' | 'set_title' | 'set_tooltip' | 'set_visible';
  updater: 'check' | 'download' | 'download_and_install' | 'install';
  webview: 'get_all_webviews' | 'internal_toggle_devtools' | 'webview_position' | 'webview_size';
  window: 'activity_name' | 'available_monitors' | 'close' | 'current_monitor' | 'cursor_position' | 'get_all_windows' | 'inner_position' | 'inner_size' | 'internal_toggle_maximize' | 'is_always_on_top' | 'is_closable' | 'is_decorated' | 'is_enabled' | 'is_focused' | 'is_fullscreen' | 'is_maximizable' | 'is_maximized' | 'is_minimizable' | 'is_minimized' | 'is_resizable' | 'is_visible' | 'maximize' | 'minimize' | 'monitor_from_point' | 'outer_position' | 'outer_size' | 'primary_monitor' | 'scale_factor' | 'scene_identifier' | 'theme' | 'title' | 'unmaximize';
}

export type PluginName = keyof PluginCommands;
