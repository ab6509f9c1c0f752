CREATE TABLE IF NOT EXISTS copilot_turns (
    conversation_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    turn_id TEXT NOT NULL,
    role TEXT NOT NULL CHECK (role IN ('user', 'copilot')),
    content TEXT NOT NULL,
    PRIMARY KEY (conversation_id, position),
    FOREIGN KEY (conversation_id) REFERENCES copilot_conversations(id) ON DELETE CASCADE
);
