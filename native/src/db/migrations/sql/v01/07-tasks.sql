CREATE TABLE IF NOT EXISTS tasks (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    phase TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    status TEXT CHECK(status IN ('pending', 'in-progress', 'completed')) DEFAULT 'pending',
    is_active INTEGER CHECK(is_active IN (0, 1)) DEFAULT 0,
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
