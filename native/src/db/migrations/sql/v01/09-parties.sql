CREATE TABLE IF NOT EXISTS parties (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    name TEXT NOT NULL,
    role TEXT CHECK(role IN ('Petitioner', 'Respondent', 'Accused', 'Complainant', 'Other')) NOT NULL,
    contact_info TEXT,
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
