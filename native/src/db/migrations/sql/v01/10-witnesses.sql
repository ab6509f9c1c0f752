CREATE TABLE IF NOT EXISTS witnesses (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    name TEXT NOT NULL,
    associated_party_id TEXT,
    testimony_summary TEXT,
    credibility_score INTEGER CHECK(credibility_score BETWEEN 1 AND 5),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY (associated_party_id) REFERENCES parties(id) ON DELETE SET NULL
);
