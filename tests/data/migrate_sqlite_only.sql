-- Values SQLite keeps in a column of another kind, which a MariaDB column cannot hold as they
-- are: a blob in a text column, a number where a date is kept, a real and a text in integer
-- columns, text that is no valid UTF-8. Loaded into an upgraded store.
INSERT INTO contacts (id, lastname, firstname, birthday, gender_id, memo, created, modified)
VALUES (20, 'Blob', CAST(x'c328ff' AS TEXT), 1999, 1.5, x'00ff10', '2020-01-01 00:00:00', '2020-01-01 00:00:00');
INSERT INTO groups (id, parent, treelevel, name) VALUES (2, 'oben', 0, 'Typen');
