ALTER TABLE invoices_v22 RENAME TO invoices;
