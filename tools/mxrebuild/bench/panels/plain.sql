-- The "plain" panel: each domain has one domain alias and a catch-all,
-- bounce or reject policy, each mailname a mailbox and one mail alias.
-- @DOMAINS@ domains of @PER_DOMAIN@ mailnames each (@LAST_MAILNAME@ is
-- @PER_DOMAIN@ - 1); the rows come from MariaDB's sequence tables.
INSERT INTO domains (id, name, status)
  SELECT seq, CONCAT('domain', seq, '.example'), '0' FROM seq_1_to_@DOMAINS@;
INSERT INTO DomainServices (id, dom_id, type, status, parameters_id)
  SELECT seq, seq, 'mail', '0', seq FROM seq_1_to_@DOMAINS@;
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'nonexist_mail', ELT(seq % 3 + 1, 'bounce', 'catch', 'reject') FROM seq_1_to_@DOMAINS@;
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'bounce_mess', 'No such user here' FROM seq_1_to_@DOMAINS@ WHERE seq % 3 = 0;
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'catch_addr', CONCAT('all@domain', seq, '.example') FROM seq_1_to_@DOMAINS@ WHERE seq % 3 = 1;
INSERT INTO domain_aliases (id, name, dom_id, status, mail)
  SELECT seq, CONCAT('alias', seq, '.example'), seq, '0', 'true' FROM seq_1_to_@DOMAINS@;
INSERT INTO mail (id, mail_name, dom_id, postbox)
  SELECT d.seq * @PER_DOMAIN@ + m.seq, CONCAT('user', m.seq), d.seq, 'true'
  FROM seq_1_to_@DOMAINS@ d, seq_0_to_@LAST_MAILNAME@ m;
INSERT INTO mail_aliases (mn_id, alias)
  SELECT id, CONCAT('alias-', mail_name) FROM mail;
