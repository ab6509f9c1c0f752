ALTER TABLE citations RENAME TO citations_v12;
{citations_table}
