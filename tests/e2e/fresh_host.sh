# Sourced by the end-to-end tests (inside tests/sandbox/run): what the
# sandbox prepares for other tests is taken away, leaving a host as ./setup
# leaves it, Postfix installed without a configuration.
#   fresh_host
#   prepared_host           then what the README's quick start prepares by
#                           hand before the install step
#   mailbox_added           the domain example.com and its mailbox info,
#                           password "secret", added with the split tools
#   must TITLE COMMAND...   a step the rest depends on: its failure ends the
#                           test at once, as "$e2e_name" (set by the test)
fresh_host() {
  rm -rf /var/lock/files /var/lib/halvo /usr/lib/halvo-9.0 /usr/local/oxa/admin/sbin /var/spool/postfix/halvo \
    /var/spool/postfix/halvo-pop /var/qmail/mailnames /etc/oxa/oxa.conf /etc/postfix/main.cf \
    /etc/postfix/postfix_default.pem /etc/postfix/sasl/smtpd.conf
  userdel popuser >/dev/null 2>&1; groupdel popuser >/dev/null 2>&1
  userdel mailman >/dev/null 2>&1; groupdel mailman >/dev/null 2>&1
  getent passwd popuser >/dev/null && fail "popuser is still there"
}

prepared_host() {
  cp /usr/share/postfix/main.cf.debian /etc/postfix/main.cf
  postconf -e alias_maps=hash:/etc/aliases
  groupadd -r popuser
  useradd -r -g popuser -d /var/qmail/mailnames -s /usr/sbin/nologin popuser
  install -d -o popuser -g popuser -m 755 /var/qmail/mailnames
  mkdir -p /etc/oxa /etc/postfix/sasl
  printf 'MYSQL_SOCKET\t/run/mysqld/mysqld.sock\n' >/etc/oxa/oxa.conf
  printf 'pwcheck_method: saslauthd\nsaslauthd_path: private/halvo_saslauthd\nmech_list: PLAIN LOGIN\n' \
    >/etc/postfix/sasl/smtpd.conf
}

must() { # title command...
  local title=$1 out
  shift
  out=$("$@" 2>&1) || { fail "$title: $out"; finish "$e2e_name"; }
}

mailbox_added() {
  must "add domain" mxadm-mailname --add-domain --domain-name=example.com --wait-stdin \
    <<<'{"domain": {"name": "example.com", "dom_aliases": [], "mails": []}}'
  must "add mailname" mxadm-mailname --add-mailname --domain-name=example.com --mailname=info \
    --default-domain-quota=-1
  must "add mailbox" env OXA_PASSWORD=secret mxadm-mailname --add-mailbox --domain-name=example.com \
    --mailname=info --mail-addresses=info
}
