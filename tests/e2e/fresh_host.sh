# Sourced by the end-to-end tests (inside tests/sandbox/run): what the
# sandbox prepares for other tests is taken away, leaving a host as ./setup
# leaves it, Postfix installed without a configuration.
#   fresh_host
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

must() { # title command...
  local title=$1 out
  shift
  out=$("$@" 2>&1) || { fail "$title: $out"; finish "$e2e_name"; }
}
