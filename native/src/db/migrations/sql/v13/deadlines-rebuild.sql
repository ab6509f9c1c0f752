ALTER TABLE deadlines RENAME TO deadlines_v12;
{deadlines_table}
INSERT INTO deadlines (id, matter_id, label, deadline_date, type, notified)
SELECT id, matter_id, label, deadline_date,
       CASE WHEN type IN ('hearing', 'limitation', 'filing', 'other') THEN type ELSE 'other' END,
       notified
FROM deadlines_v12;
DROP TABLE deadlines_v12;
CREATE INDEX idx_deadlines_lookup ON deadlines(matter_id, deadline_date);
