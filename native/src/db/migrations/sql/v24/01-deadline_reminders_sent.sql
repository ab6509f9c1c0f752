CREATE TABLE IF NOT EXISTS deadline_reminders_sent (
    deadline_id TEXT NOT NULL,
    lead_days INTEGER NOT NULL,
    sent_at TEXT NOT NULL,
    PRIMARY KEY (deadline_id, lead_days),
    FOREIGN KEY (deadline_id) REFERENCES deadlines(id) ON DELETE CASCADE
);
