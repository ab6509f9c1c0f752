INSERT OR IGNORE INTO domain_revisions(scope_type, scope_id, revision) VALUES ('workspace', ?1, 0)
