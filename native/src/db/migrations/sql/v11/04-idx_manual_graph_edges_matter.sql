CREATE INDEX IF NOT EXISTS idx_manual_graph_edges_matter ON manual_graph_edges(matter_id);
