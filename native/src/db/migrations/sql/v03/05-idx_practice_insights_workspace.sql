CREATE INDEX IF NOT EXISTS idx_practice_insights_workspace ON practice_insights(workspace_path);
