CREATE TABLE IF NOT EXISTS run_outbox_events (
    desktop_request_id TEXT NOT NULL,
    sequence INTEGER NOT NULL CHECK(sequence > 0),
    event_id TEXT NOT NULL UNIQUE,
    outbox_revision INTEGER NOT NULL CHECK(outbox_revision >= 0),
    event_type TEXT NOT NULL,
    correlation_id TEXT NOT NULL,
    causation_id TEXT NOT NULL,
    idempotency_key TEXT NOT NULL,
    command_hash TEXT NOT NULL,
    classification TEXT NOT NULL CHECK(classification IN ('metadata','confidential-reference')),
    payload_json TEXT NOT NULL,
    previous_hash TEXT,
    event_hash TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now','utc')),
    PRIMARY KEY(desktop_request_id,sequence),
    UNIQUE(desktop_request_id,idempotency_key),
    FOREIGN KEY(desktop_request_id) REFERENCES run_outbox(desktop_request_id) ON DELETE RESTRICT
);
