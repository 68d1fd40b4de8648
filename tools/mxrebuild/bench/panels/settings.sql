-- The server-wide settings both panels share.
INSERT INTO badmailfrom (domain) SELECT CONCAT('spam', seq, '.example') FROM seq_1_to_100;
INSERT INTO smtp_poplocks (ip_address, ip_mask) VALUES ('192.0.2.0', '24'), ('198.51.100.0', '24');
INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
  (1, 'mailServer', 'relay', 'closed'), (1, 'mailServer', 'ml_size', '10240'),
  (1, 'mailServer', 'rbl', 'true'), (1, 'mailServer', 'rbl_server', 'zen.example');
