CREATE TABLE IF NOT EXISTS recognised_word_layers (
    document_version_id TEXT NOT NULL,
    page INTEGER NOT NULL CHECK (page >= 1),
    image_width INTEGER NOT NULL CHECK (image_width > 0),
    image_height INTEGER NOT NULL CHECK (image_height > 0),
    lines_json TEXT NOT NULL,
    PRIMARY KEY (document_version_id, page),
    FOREIGN KEY (document_version_id) REFERENCES document_versions(id) ON DELETE CASCADE
);
