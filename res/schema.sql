-- Base schema of a new data root (schema version 0). The program upgrades it to the current
-- version on its first start; it never creates this file or these tables itself.
CREATE TABLE contacts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  lastname VARCHAR(60),
  firstname VARCHAR(60),
  salutation VARCHAR(20),
  title VARCHAR(40),
  birthday DATE,
  gender_id INTEGER,
  street VARCHAR(100),
  postcode VARCHAR(20),
  city VARCHAR(100),
  country VARCHAR(50),
  phone VARCHAR(50),
  fax VARCHAR(50),
  mobil VARCHAR(50),
  mail VARCHAR(100),
  web VARCHAR(100),
  organisation VARCHAR(120),
  work_street VARCHAR(100),
  work_postcode VARCHAR(20),
  work_city VARCHAR(100),
  definably1 VARCHAR(100),
  definably2 VARCHAR(100),
  definably3 VARCHAR(100),
  definably4 VARCHAR(100),
  definably5 VARCHAR(100),
  definably6 VARCHAR(100),
  definably7 VARCHAR(100),
  definably8 VARCHAR(100),
  definably9 VARCHAR(100),
  definably10 VARCHAR(100),
  memo TEXT,
  created DATETIME NOT NULL,
  modified DATETIME NOT NULL
);
-- The name order of the list and the search for duplicates (same name and street) both use it.
CREATE INDEX contacts_name ON contacts (lastname, firstname, street);

CREATE TABLE groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL DEFAULT 0,
  treelevel INTEGER NOT NULL DEFAULT 0,
  name VARCHAR(100)
);

CREATE TABLE contact2group (
  contact_id INTEGER,
  group_id INTEGER
);
-- (contact_id, group_id) answers the group tree of one contact without scanning a group's links.
CREATE INDEX contact2group_contact ON contact2group (contact_id, group_id);
CREATE INDEX contact2group_group ON contact2group (group_id);

CREATE TABLE gender (
  id INTEGER PRIMARY KEY,
  name VARCHAR(30)
);
INSERT INTO gender (id, name) VALUES (0, 'unbekannt');
INSERT INTO gender (id, name) VALUES (1, 'männlich');
INSERT INTO gender (id, name) VALUES (2, 'weiblich');
INSERT INTO gender (id, name) VALUES (3, 'divers');
