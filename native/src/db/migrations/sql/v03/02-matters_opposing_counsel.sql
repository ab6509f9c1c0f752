ALTER TABLE matters ADD COLUMN opposing_counsel TEXT;
