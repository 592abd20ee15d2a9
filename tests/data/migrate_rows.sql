-- Rows of every store table whose values a copy between providers easily gets wrong: NULL beside
-- empty text, umlauts, emoji and other 4-byte UTF-8, a memo of 1.5 MB, quotes, backslashes,
-- CR LF, an embedded NUL, ids with gaps and an id 0, the largest integer, negative numbers, and
-- change-log rows. Loaded into an upgraded (version 1) store; every statement ends at a line end.
INSERT INTO contacts (id, lastname, firstname, salutation, title, birthday, gender_id, street, city, memo, created, modified, server_key)
VALUES (0, 'Null-Id', '', NULL, '', '', 0, 'Weg 0', NULL, NULL, '2020-01-01 00:00:00', '2020-01-01 00:00:00', 'k0');
INSERT INTO contacts (id, lastname, firstname, salutation, title, birthday, gender_id, street, postcode, city, phone, mail, memo, created, modified, server_key)
VALUES (5, 'Müller-Lüdenscheidt', 'Jürgen 😀', 'Herr', 'Dr. 𝔘𝔫𝔦', '1961-02-03', 1, 'Straße "Alt" 1', '01234', 'Köln', '+49 (0)221/12-34', 'o''brien@example.org', 'erste Zeile' || char(13, 10) || 'zweite \ Zeile \\n \''' || char(13, 10), '2021-03-04 05:06:07', '2021-03-04 05:06:08', 'a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5');
INSERT INTO contacts (id, lastname, firstname, birthday, gender_id, definably1, definably10, memo, created, modified)
VALUES (17, 'Groß', 'Memo', '1980-02-31', -3, 'ä€😀𐍈', replace(hex(zeroblob(300)), '00', 'Z'), replace(hex(zeroblob(524288)), '00', 'äb'), '2022-02-02 02:02:02', '2022-02-02 02:02:02');
INSERT INTO contacts (id, lastname, firstname, birthday, gender_id, memo, created, modified)
VALUES (1000, 'Steuer' || char(1) || 'zeichen', 'Tab' || char(9) || 'Esc' || char(27), 'unbekannt', 9223372036854775807, char(0) || 'nach NUL', '2023-01-01 00:00:00', '2023-01-01 00:00:00');
INSERT INTO contacts (id, lastname, created, modified) VALUES (1001, 'Gelöscht', '2023-01-01 00:00:00', '2023-01-01 00:00:00');
DELETE FROM contacts WHERE id = 1001;
UPDATE contacts SET city = 'Köln ' WHERE id = 5;
INSERT INTO groups (id, parent, treelevel, name) VALUES (1, 0, 0, 'Kunden');
INSERT INTO groups (id, parent, treelevel, name) VALUES (4, 1, 1, 'Ärzte & "Apotheken"');
INSERT INTO groups (id, parent, treelevel, name) VALUES (9, 4, 2, NULL);
INSERT INTO contact2group (contact_id, group_id) VALUES (5, 1);
INSERT INTO contact2group (contact_id, group_id) VALUES (5, 4);
INSERT INTO contact2group (contact_id, group_id) VALUES (5, 4);
INSERT INTO contact2group (contact_id, group_id) VALUES (17, 9);
INSERT INTO contact2group (contact_id, group_id) VALUES (NULL, 9);
INSERT INTO gender (id, name) VALUES (7, 'anders ');
INSERT INTO synchronization (client_id, sync_datetime) VALUES ('phone-1', '2024-05-06 07:08:09');
INSERT INTO synchronization (client_id, sync_datetime) VALUES ('phone-2', NULL);
INSERT INTO synchronization (client_id, sync_datetime) VALUES (NULL, '');
INSERT INTO sync_window (client_id, order_id, sync_datetime) VALUES ('phone-1', 3, '2024-05-06 07:08:09');
INSERT INTO protocol (order_id, server_key, operation, protocol_datetime) VALUES (50, 'gone', 'd', '2019-12-31 23:59:59');
