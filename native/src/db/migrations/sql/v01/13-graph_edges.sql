CREATE TABLE IF NOT EXISTS graph_edges (
    id TEXT PRIMARY KEY,
    source_node_id TEXT NOT NULL REFERENCES graph_nodes(id) ON DELETE CASCADE,
    target_node_id TEXT NOT NULL REFERENCES graph_nodes(id) ON DELETE CASCADE,
    relationship_type TEXT CHECK(relationship_type IN ('APPEARS_IN', 'REFERENCES', 'SUPPORTS', 'CONTRADICTS', 'FILED_BEFORE', 'RELATED_TO')) NOT NULL,
    weight REAL DEFAULT 1.0,
    properties_json TEXT,
    UNIQUE(source_node_id, target_node_id, relationship_type)
);
