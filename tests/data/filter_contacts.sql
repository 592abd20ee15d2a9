-- Contacts, groups and links for the filter suites. Named by first name (or organisation).
-- Hedwig's birthday is always today, in the local date the birthday filter uses.
INSERT INTO contacts (lastname,firstname,title,birthday,postcode,work_city,organisation,memo,created,modified) VALUES
  ('Adler','Hans',NULL,'1996-02-29','80331',NULL,NULL,NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00'),
  ('adler','anna',NULL,'1997-03-01','8010',NULL,NULL,NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00'),
  ('Becker','Bernd',NULL,'1996-02-28','08150',NULL,NULL,NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00'),
  ('Ärger','Udo',NULL,NULL,'8''12',NULL,NULL,NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00'),
  ('Müller','Max',NULL,NULL,NULL,'Frankfurt am Main',NULL,NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00'),
  ('Obermüller','Otto','Main',NULL,NULL,NULL,NULL,NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00'),
  ('Zander','Zoe',NULL,NULL,NULL,NULL,NULL,NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00'),
  ('O''Brien; --','Olga',NULL,NULL,NULL,NULL,NULL,'a\b /* c */','2024-01-01 10:00:00','2024-01-01 10:00:00'),
  (NULL,NULL,NULL,NULL,NULL,NULL,'Nur Firma GmbH',NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00'),
  ('Heute','Hedwig',NULL,strftime('1980-%m-%d','now','localtime'),NULL,NULL,NULL,NULL,'2024-01-01 10:00:00','2024-01-01 10:00:00');
-- groups 1 and 2 at the top, 3 below 1
INSERT INTO groups (parent,treelevel,name) VALUES (0,0,'Kunden');
INSERT INTO groups (parent,treelevel,name) VALUES (0,0,'Lieferanten');
INSERT INTO groups (parent,treelevel,name) VALUES (1,1,'Presse');
-- Hans in 1 and 2, Bernd in 1, anna twice in 2, Max in 3
INSERT INTO contact2group VALUES (1,1);
INSERT INTO contact2group VALUES (1,2);
INSERT INTO contact2group VALUES (3,1);
INSERT INTO contact2group VALUES (2,2);
INSERT INTO contact2group VALUES (2,2);
INSERT INTO contact2group VALUES (5,3);
