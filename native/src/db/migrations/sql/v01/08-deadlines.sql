CREATE TABLE IF NOT EXISTS deadlines (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    label TEXT NOT NULL,
    deadline_date TEXT NOT NULL,
    type TEXT CHECK(type IN ('hearing', 'limitation', 'filing', 'other')) NOT NULL,
    notified INTEGER CHECK(notified IN (0, 1)) DEFAULT 0,
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
