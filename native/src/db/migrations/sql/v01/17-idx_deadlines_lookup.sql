CREATE INDEX IF NOT EXISTS idx_deadlines_lookup ON deadlines(matter_id, deadline_date);
