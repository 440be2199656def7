/*
 * Tables and generators of the shared Orvo database.
 *
 * Run it with isql in a freshly created database, for example:
 *   create database 'server/3050:/var/lib/firebird/3.0/data/orvo.fdb'
 *     default character set WIN1250;
 *   input 'orvo_schema.sql';
 * Every text column is WIN1250, the character set the consoles connect with.
 * The consoles insert rows by column position, so the column order is fixed.
 */

/* Shared settings: one row per key. */
CREATE TABLE Nst (
  ID      INTEGER NOT NULL,
  Nazev   VARCHAR(40)  CHARACTER SET WIN1250 NOT NULL,
  HODNTXT VARCHAR(255) CHARACTER SET WIN1250,
  HODNINT INTEGER,
  CONSTRAINT PK_Nst PRIMARY KEY (ID)
);
CREATE INDEX IX_Nst_Nazev ON Nst (Nazev);
CREATE GENERATOR Nst;

/* Users and their rights; Heslo holds the cipher text of the password. */
CREATE TABLE UZIV (
  ID                INTEGER NOT NULL,
  Jmeno             VARCHAR(60)  CHARACTER SET WIN1250,
  Heslo             VARCHAR(255) CHARACTER SET WIN1250,
  VSTUPY            VARCHAR(60)  CHARACTER SET WIN1250,
  Vystupy           VARCHAR(60)  CHARACTER SET WIN1250,
  Matice            VARCHAR(60)  CHARACTER SET WIN1250,
  Administrace      INTEGER,
  Hlasitost         INTEGER,
  Profil            INTEGER,
  Radio             INTEGER,
  AktivacePredvoleb INTEGER,
  UlozeniPredvoleb  INTEGER,
  Rezerva           VARCHAR(60)  CHARACTER SET WIN1250,
  CONSTRAINT PK_UZIV PRIMARY KEY (ID)
);
CREATE INDEX IX_UZIV_Jmeno ON UZIV (Jmeno);
CREATE GENERATOR Uziv;

/* Output groups: one row per member output. */
CREATE TABLE Skupiny (
  IDSkupiny INTEGER NOT NULL,
  IDVstupu  INTEGER NOT NULL,
  CONSTRAINT PK_Skupiny PRIMARY KEY (IDSkupiny, IDVstupu)
);
CREATE GENERATOR Skupiny;

/* The history of the consoles: every change sent, every login and every settings save. ID is
   the entry's own UUID, so a console that writes an entry again after a lost answer finds it;
   Poradi, from the generator, keeps the order of entries of the same time. Vystup is the output
   a change is about (0 for none). The consoles create the table and the generator when they are
   missing, with these definitions. */
CREATE TABLE OrvoHistorie (
  ID       CHAR(36)     CHARACTER SET WIN1250 NOT NULL,
  Poradi   BIGINT       NOT NULL,
  Cas      TIMESTAMP    NOT NULL,
  Uzivatel VARCHAR(60)  CHARACTER SET WIN1250,
  Konzole  VARCHAR(255) CHARACTER SET WIN1250,
  Co       VARCHAR(255) CHARACTER SET WIN1250,
  Vystup   INTEGER,
  Puvodni  VARCHAR(255) CHARACTER SET WIN1250,
  Nova     VARCHAR(255) CHARACTER SET WIN1250,
  CONSTRAINT PK_OrvoHistorie PRIMARY KEY (ID)
);
CREATE INDEX IX_OrvoHistorie_Cas ON OrvoHistorie (Cas);
CREATE GENERATOR OrvoHistorie;

COMMIT;
