-- Contacts whose stored values no detail field or grid cell can show one to one: texts longer
-- than their fields, a 1 MB memo, CR LF and lone CR line ends, control characters, birthdays
-- that are no ISO date, numbers in text columns, empty text beside NULL.
-- Loaded into a version-0 database; every statement ends at a line end with ";".
INSERT INTO contacts (lastname, firstname, salutation, title, birthday, gender_id, street, postcode, city, country, phone, fax, mobil, mail, web, organisation, work_street, work_postcode, work_city, definably1, definably2, definably3, definably4, definably5, definably6, definably7, definably8, definably9, definably10, memo, created, modified)
VALUES (replace(hex(zeroblob(70)), '00', 'Lä'), replace(hex(zeroblob(70)), '00', 'Fö'), replace(hex(zeroblob(30)), '00', 'Sa'), replace(hex(zeroblob(50)), '00', 'Ti'), '05.01.1990', 2, replace(hex(zeroblob(120)), '00', 'St'), replace(hex(zeroblob(30)), '00', '12'), replace(hex(zeroblob(120)), '00', 'Ci'), replace(hex(zeroblob(60)), '00', 'Co'), replace(hex(zeroblob(60)), '00', '01'), replace(hex(zeroblob(60)), '00', '02'), replace(hex(zeroblob(60)), '00', '03'), replace(hex(zeroblob(120)), '00', 'm@'), replace(hex(zeroblob(120)), '00', 'w.'), replace(hex(zeroblob(140)), '00', 'Or'), replace(hex(zeroblob(120)), '00', 'Ws'), replace(hex(zeroblob(30)), '00', '34'), replace(hex(zeroblob(120)), '00', 'Wc'), replace(hex(zeroblob(120)), '00', 'd1'), replace(hex(zeroblob(120)), '00', 'd2'), replace(hex(zeroblob(120)), '00', 'd3'), replace(hex(zeroblob(120)), '00', 'd4'), replace(hex(zeroblob(120)), '00', 'd5'), replace(hex(zeroblob(120)), '00', 'd6'), replace(hex(zeroblob(120)), '00', 'd7'), replace(hex(zeroblob(120)), '00', 'd8'), replace(hex(zeroblob(120)), '00', 'd9'), replace(hex(zeroblob(120)), '00', 'dX'), 'erste Zeile' || char(13, 10) || 'zweite Zeile' || char(13, 10), '2020-02-02 02:02:02', '2020-02-02 02:02:02');
INSERT INTO contacts (lastname, firstname, birthday, memo, created, modified)
VALUES ('Groß', 'Memo', '1980-1-5', replace(hex(zeroblob(8192)), '00', replace(hex(zeroblob(63)), '00', 'ab') || char(13, 10)), '2020-02-02 02:02:02', '2020-02-02 02:02:02');
INSERT INTO contacts (lastname, firstname, birthday, definably1, created, modified)
VALUES ('Mega', 'Feld', '1980-02-31', replace(hex(zeroblob(524288)), '00', 'äb'), '2020-02-02 02:02:02', '2020-02-02 02:02:02');
INSERT INTO contacts (lastname, firstname, salutation, title, birthday, street, city, phone, memo, created, modified)
VALUES ('Leer', '', '', NULL, 'unbekannt', '', NULL, '', '', '2020-02-02 02:02:02', '2020-02-02 02:02:02');
INSERT INTO contacts (lastname, firstname, birthday, postcode, phone, gender_id, memo, created, modified)
VALUES ('Zahl', 'Typ', '', 80331, 4930123456, NULL, 'nur CR' || char(13) || 'danach', '2020-02-02 02:02:02', '2020-02-02 02:02:02');
INSERT INTO contacts (lastname, firstname, title, birthday, street, city, memo, created, modified)
VALUES ('Steuer' || char(1) || 'zeichen', 'Tab' || char(9) || 'Esc' || char(27), char(127), '1990-01-05 00:00:00', 'Weg' || char(10) || 'zwei', ' Rand ', char(0) || 'nach NUL', '2020-02-02 02:02:02', '2020-02-02 02:02:02');
INSERT INTO contacts (lastname, firstname, birthday, created, modified)
VALUES ('Normal', 'Erika', '1990-01-05', '2020-02-02 02:02:02', '2020-02-02 02:02:02');
INSERT INTO contacts (lastname, firstname, created, modified)
VALUES (NULL, NULL, '2020-02-02 02:02:02', '2020-02-02 02:02:02');
