CREATE UNIQUE INDEX IF NOT EXISTS idx_run_outbox_cloud_run ON run_outbox(cloud_run_id) WHERE cloud_run_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_run_outbox_retry ON run_outbox(state, next_attempt_at);
