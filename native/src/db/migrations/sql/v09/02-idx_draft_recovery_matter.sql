CREATE INDEX IF NOT EXISTS idx_draft_recovery_matter ON draft_recovery(matter_id);
