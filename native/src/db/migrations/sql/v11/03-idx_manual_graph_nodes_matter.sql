CREATE INDEX IF NOT EXISTS idx_manual_graph_nodes_matter ON manual_graph_nodes(matter_id);
