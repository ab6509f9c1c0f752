CREATE TABLE IF NOT EXISTS ui_recent_searches (
    position INTEGER PRIMARY KEY,
    query TEXT NOT NULL
);
