ALTER TABLE matters ADD COLUMN outcome TEXT CHECK(outcome IN ('Won', 'Lost', 'Settled', 'Withdrawn', 'None')) DEFAULT 'None';
