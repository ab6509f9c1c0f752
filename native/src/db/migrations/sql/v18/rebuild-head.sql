PRAGMA defer_foreign_keys=ON;
ALTER TABLE run_outbox_events RENAME TO run_outbox_events_v18;
ALTER TABLE run_outbox RENAME TO run_outbox_v18;
