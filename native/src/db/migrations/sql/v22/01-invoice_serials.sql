CREATE TABLE IF NOT EXISTS invoice_serials (
    series TEXT PRIMARY KEY,
    last_serial INTEGER NOT NULL CHECK(last_serial >= 0)
);
