ALTER TABLE document_jobs ADD COLUMN progress_page INTEGER CHECK(progress_page IS NULL OR progress_page > 0);
