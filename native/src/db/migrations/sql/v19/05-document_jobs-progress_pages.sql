ALTER TABLE document_jobs ADD COLUMN progress_pages INTEGER CHECK(progress_pages IS NULL OR progress_pages > 0);
