CREATE TABLE IF NOT EXISTS evidence (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    document_id TEXT,
    exhibit_number TEXT,
    description TEXT NOT NULL,
    admissibility_status TEXT CHECK(admissibility_status IN ('marked', 'proved', 'objected')) DEFAULT 'marked',
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE SET NULL
);
