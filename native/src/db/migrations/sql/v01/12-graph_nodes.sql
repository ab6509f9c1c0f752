CREATE TABLE IF NOT EXISTS graph_nodes (
    id TEXT PRIMARY KEY,
    type TEXT CHECK(type IN ('Matter', 'Document', 'Party', 'Witness', 'Event', 'Citation', 'Provision')) NOT NULL,
    label TEXT NOT NULL,
    properties_json TEXT
);
