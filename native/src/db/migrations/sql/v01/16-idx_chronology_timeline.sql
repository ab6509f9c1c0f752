CREATE INDEX IF NOT EXISTS idx_chronology_timeline ON chronology(matter_id, event_date);
