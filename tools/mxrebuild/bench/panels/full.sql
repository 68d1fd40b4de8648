-- The "full" panel, with the whole range of mail data: 20 % of the
-- mailnames redirect outside, 10 % are mail groups of two members, 15 %
-- have no mailbox, quotas vary; every domain has a domain alias (5 % off,
-- 5 % without mail), a policy for unknown users with varied bounce texts
-- and a mailing list, 5 % have mail off, one in six has a subdomain and one
-- in four is a child of another's webspace. @DOMAINS@ domains of
-- @PER_DOMAIN@ mailnames each, at least 10 (@LAST_MAILNAME@ is
-- @PER_DOMAIN@ - 1); the rows come from MariaDB's sequence tables.
INSERT INTO Limits (id, limit_name, value)
  SELECT seq, 'mbox_quota', ELT(seq % 3 + 1, '-1', '104857600', '209715200') FROM seq_1_to_@DOMAINS@;
INSERT INTO domains (id, name, status, limits_id, webspace_id)
  SELECT seq, CONCAT('domain', seq, '.example'), '0', seq, IF(seq % 4 = 0, seq - 1, '0')
  FROM seq_1_to_@DOMAINS@;
INSERT INTO DomainServices (id, dom_id, type, status, parameters_id)
  SELECT seq, seq, 'mail', IF(seq % 20 = 7, '16', '0'), seq FROM seq_1_to_@DOMAINS@;
INSERT INTO DomainServices (id, dom_id, type, status, parameters_id)
  SELECT @DOMAINS@ + seq, seq, 'maillists', '0', NULL FROM seq_1_to_@DOMAINS@;
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'nonexist_mail', ELT(seq % 3 + 1, 'bounce', 'catch', 'reject') FROM seq_1_to_@DOMAINS@;
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'bounce_mess', CONCAT('No user here (', seq % 97, '), try postmaster@domain', seq, '.example')
  FROM seq_1_to_@DOMAINS@ WHERE seq % 3 = 0;
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'catch_addr', CONCAT('all@domain', seq, '.example') FROM seq_1_to_@DOMAINS@ WHERE seq % 3 = 1;
INSERT INTO domain_aliases (id, name, dom_id, status, mail)
  SELECT seq, CONCAT('alias', seq, '.example'), seq, IF(seq % 20 = 1, '16', '0'), IF(seq % 20 = 2, 'false', 'true')
  FROM seq_1_to_@DOMAINS@;
INSERT INTO subdomains (dom_id, name) SELECT seq, 'www' FROM seq_1_to_@DOMAINS@ WHERE seq % 6 = 0;
INSERT INTO MailLists (dom_id, name, status) SELECT seq, 'news', '0' FROM seq_1_to_@DOMAINS@;
INSERT INTO mail (id, mail_name, dom_id, postbox, mail_group, redirect, redir_addr, mbox_quota)
  SELECT d.seq * @PER_DOMAIN@ + m.seq, CONCAT('user', m.seq), d.seq,
    IF(m.seq < 8 AND (d.seq * @PER_DOMAIN@ + m.seq) % 20 IN (4, 5, 6), 'false', 'true'),
    IF(m.seq = 9, 'true', 'false'),
    IF(m.seq IN (0, 1), 'true', 'false'),
    IF(m.seq IN (0, 1), CONCAT('user', m.seq, '.', d.seq, '@outside.example'), NULL),
    ELT(m.seq % 3 + 1, '-1', '10485760', '52428800')
  FROM seq_1_to_@DOMAINS@ d, seq_0_to_@LAST_MAILNAME@ m;
INSERT INTO mail_redir (mn_id, address)
  SELECT id, CONCAT(n.name, '@', 'outside.example') FROM mail,
    (SELECT 'first' AS name UNION ALL SELECT 'second') n WHERE mail_group = 'true';
INSERT INTO mail_aliases (mn_id, alias)
  SELECT id, CONCAT('alias-', mail_name) FROM mail;
