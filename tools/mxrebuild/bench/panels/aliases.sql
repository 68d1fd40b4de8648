-- The "aliases" panel, of another shape: twice as many domains with half as
-- many mailnames each (the same number of mailnames in all), three domain
-- aliases per domain (one in twenty off) and three mail aliases per
-- mailname; each domain has a catch-all, bounce or reject policy for
-- unknown users. Made of @DOMAINS@ and @PER_DOMAIN@ (at least 10;
-- @LAST_MAILNAME@ is @PER_DOMAIN@ - 1): the even mailname numbers of each of
-- 2 * @DOMAINS@ domains; the rows come from MariaDB's sequence tables.
INSERT INTO domains (id, name, status)
  SELECT seq, CONCAT('domain', seq, '.example'), '0' FROM seq_1_to_@DOMAINS@;
INSERT INTO domains (id, name, status)
  SELECT @DOMAINS@ + seq, CONCAT('domain', @DOMAINS@ + seq, '.example'), '0' FROM seq_1_to_@DOMAINS@;
INSERT INTO DomainServices (id, dom_id, type, status, parameters_id)
  SELECT id, id, 'mail', '0', id FROM domains;
INSERT INTO Parameters (id, parameter, value)
  SELECT id, 'nonexist_mail', ELT(id % 3 + 1, 'bounce', 'catch', 'reject') FROM domains;
INSERT INTO Parameters (id, parameter, value)
  SELECT id, 'bounce_mess', CONCAT('No user here (', id % 89, ')') FROM domains WHERE id % 3 = 0;
INSERT INTO Parameters (id, parameter, value)
  SELECT id, 'catch_addr', CONCAT('all@domain', id, '.example') FROM domains WHERE id % 3 = 1;
INSERT INTO domain_aliases (name, dom_id, status, mail)
  SELECT CONCAT('alias', a.seq, '-', d.id, '.example'), d.id, IF((d.id + a.seq) % 20 = 1, '16', '0'), 'true'
  FROM domains d, seq_1_to_3 a;
INSERT INTO mail (id, mail_name, dom_id, postbox)
  SELECT d.id * @PER_DOMAIN@ + m.seq, CONCAT('user', m.seq), d.id, 'true'
  FROM domains d, seq_0_to_@LAST_MAILNAME@ m WHERE m.seq % 2 = 0;
INSERT INTO mail_aliases (mn_id, alias)
  SELECT id, CONCAT(n.prefix, mail_name) FROM mail,
    (SELECT 'alias-' AS prefix UNION ALL SELECT 'other-' UNION ALL SELECT 'third-') n;
