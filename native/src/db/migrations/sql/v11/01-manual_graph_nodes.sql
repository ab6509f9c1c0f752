CREATE TABLE IF NOT EXISTS manual_graph_nodes (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    node_type TEXT NOT NULL,
    label TEXT NOT NULL,
    summary TEXT NOT NULL DEFAULT '',
    details TEXT NOT NULL DEFAULT '',
    x REAL NOT NULL DEFAULT 0,
    y REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
