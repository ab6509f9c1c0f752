CREATE TABLE IF NOT EXISTS manual_graph_edges (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    source_node_id TEXT NOT NULL,
    target_node_id TEXT NOT NULL,
    relationship_type TEXT NOT NULL,
    label TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    UNIQUE(matter_id, source_node_id, target_node_id, relationship_type)
);
