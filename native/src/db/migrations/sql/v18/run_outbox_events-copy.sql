INSERT INTO run_outbox_events (desktop_request_id, sequence, event_id, outbox_revision, event_type, correlation_id, causation_id, idempotency_key, command_hash, classification, payload_json, previous_hash, event_hash, created_at)
SELECT desktop_request_id, sequence, event_id, outbox_revision, event_type, correlation_id, causation_id, idempotency_key, command_hash, classification, payload_json, previous_hash, event_hash, created_at
FROM run_outbox_events_v18;
