CREATE TABLE IF NOT EXISTS practice_insights (
    id TEXT PRIMARY KEY,
    workspace_path TEXT NOT NULL,
    aggregated_stats_json TEXT NOT NULL,
    strategic_insights_json TEXT NOT NULL,
    created_at TEXT DEFAULT (datetime('now', 'utc')),
    updated_at TEXT DEFAULT (datetime('now', 'utc'))
);
