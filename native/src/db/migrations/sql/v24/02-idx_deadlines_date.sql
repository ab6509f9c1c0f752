CREATE INDEX IF NOT EXISTS idx_deadlines_date ON deadlines(deadline_date);
