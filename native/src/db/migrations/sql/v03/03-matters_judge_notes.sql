ALTER TABLE matters ADD COLUMN judge_notes TEXT;
