CREATE INDEX IF NOT EXISTS idx_copilot_conversations_matter ON copilot_conversations(matter_id, save_order);
