CREATE TABLE IF NOT EXISTS matter_briefs (
    matter_id TEXT PRIMARY KEY REFERENCES matters(id) ON DELETE CASCADE,
    summary TEXT NOT NULL,
    current_status TEXT NOT NULL,
    active_risks_json TEXT NOT NULL,
    open_questions_json TEXT NOT NULL,
    research_summary TEXT,
    updated_at TEXT DEFAULT (datetime('now', 'utc'))
);
