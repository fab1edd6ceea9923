-- The older client's main.db as the migration tests use it: two backup
-- folders with nested folders, files stored (revision 3) and not (0), names
-- that differ only in case, a row that makes a cycle back to a top folder,
-- and a third backup folder whose top folder row is missing.
CREATE TABLE hct_version (hcc_id INTEGER PRIMARY KEY, hcc_major INTEGER, hcc_minor INTEGER, hcc_hotfix INTEGER, hcc_build INTEGER);
INSERT INTO hct_version VALUES (1, 2, 0, 1, 100);
INSERT INTO hct_version VALUES (2, 2, 1, 4, 731);

CREATE TABLE hct_mpl (hcc_id INTEGER, hcc_name TEXT, hcc_path TEXT, hcc_device TEXT, hcc_ip TEXT, hcc_type TEXT, hcc_extra TEXT);
INSERT INTO hct_mpl VALUES (2, 'Photos', '/home/old/Photos', 'OLDPC', '', 'normal', 'x');
INSERT INTO hct_mpl VALUES (1, 'Docs', '/home/old/Docs', 'OLDPC', '', 'NORMAL', 'x');
INSERT INTO hct_mpl VALUES (3, 'Music', '//nas/share/Music', 'OLDPC', '10.0.0.5', 'network', 'x');

CREATE TABLE hct_excludes (hcc_id INTEGER PRIMARY KEY, hcc_string TEXT, hcc_active INTEGER);
INSERT INTO hct_excludes VALUES (1, '*.tmp', 1);
INSERT INTO hct_excludes VALUES (2, '*.bak', 0);

CREATE TABLE hct_folder (hcc_id INTEGER, hcc_parentid INTEGER, hcc_path TEXT, hcc_name TEXT);
INSERT INTO hct_folder VALUES (10, 0, '/home/old', 'Docs');
INSERT INTO hct_folder VALUES (11, 10, '/home/old/Docs', 'Work');
INSERT INTO hct_folder VALUES (12, 11, '/home/old/Docs/Work', 'Deep');
INSERT INTO hct_folder VALUES (13, 10, '/home/old/Docs', 'b');
INSERT INTO hct_folder VALUES (10, 12, '/home/old/Docs/Work/Deep', 'Back');
INSERT INTO hct_folder VALUES (20, 0, '/home/old', 'Photos');
INSERT INTO hct_folder VALUES (21, 20, '/home/old/Photos', '2019');

CREATE TABLE hct_fl (hcc_id INTEGER, hcc_folderid INTEGER, hcc_mp INTEGER, hcc_revision INTEGER, hcc_chksum TEXT, hcc_size INTEGER, hcc_modified INTEGER, hcc_created INTEGER, hcc_path TEXT, hcc_name TEXT);
INSERT INTO hct_fl VALUES (100, 10, 1, 3, 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 11, 1500000000, 1400000000, '/home/old/Docs', 'A.txt');
INSERT INTO hct_fl VALUES (101, 10, 1, 0, 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 22, 1500000001, 1400000001, '/home/old/Docs', 'a.txt');
INSERT INTO hct_fl VALUES (102, 11, 1, 3, 'cccccccccccccccccccccccccccccccc', 8589934592, 3000000000, 2900000000, '/home/old/Docs/Work', 'report.pdf');
INSERT INTO hct_fl VALUES (103, 12, 1, 1, 'dddddddddddddddddddddddddddddddd', 5, 1600000000, 1600000000, '/home/old/Docs/Work/Deep', 'x.bin');
INSERT INTO hct_fl VALUES (200, 20, 2, 3, 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee', 1000, 1550000000, 1550000000, '/home/old/Photos', 'p.jpg');
INSERT INTO hct_fl VALUES (201, 21, 2, 0, 'ffffffffffffffffffffffffffffffff', 2000, 1560000000, 1560000000, '/home/old/Photos/2019', 'q.jpg');
