#!/usr/bin/env bash
# The install step in the sandbox, on a machine where the system was never
# installed: every program lands where the system and the panel look for
# it, the lock directory comes back from its tmpfiles.d entry, the mail
# handlers database is made with its table when missing and kept as it is
# when something stands at its path, a failure to make it fails the step;
# the same for smtpd's TLS certificate (openssl is the peer that reads it);
# and an install into DESTDIR writes nothing outside it.
#
# usage (inside tests/sandbox/run): install_step.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1 build=$2
. "$(dirname "$0")/../../../tests/checks.sh"

db=/var/lib/halvo/mail/handlers/handlers.db
pem=/etc/postfix/postfix_default.pem
# What the sandbox prepares for the other tests is taken away: a fresh host.
rm -rf /var/lock/files /var/lib/halvo /usr/lib/halvo-9.0 /usr/local/oxa/admin/sbin "$pem"

install_all() { "$cmake" --install "$build" 2>&1; }

# Postfix's configuration directory is Postfix's: the step puts the
# certificate into it and leaves its mode alone.
chmod 750 /etc/postfix
out=$(install_all) || fail "the first install failed: $out"
expect_eq "Postfix's configuration directory after the step" "750" "$(stat -c %a /etc/postfix 2>&1)"
chmod 755 /etc/postfix
grep -qx -- "-- Mail handlers database: created $db" <<<"$out" || fail "no creation reported: $out"
grep -qx -- "-- TLS certificate: created $pem" <<<"$out" || fail "no certificate creation reported: $out"

# Every deliverable, executable, at its path; the plug-in and the entry as files.
programs=(
  /usr/local/sbin/mxadm /usr/local/sbin/mxrebuild /usr/local/sbin/mxinit
  /usr/local/sbin/mxadm-domain /usr/local/sbin/mxadm-mailname /usr/local/sbin/mxadm-service
  /usr/local/sbin/mxadm-acl /usr/local/sbin/mxadm-responder
  /usr/local/sbin/mxsddmap /usr/local/sbin/mtaparam /usr/local/sbin/ownerfwd
  /usr/local/sbin/rostadm /usr/local/sbin/rostsync
  /usr/local/oxa/admin/sbin/mxadm-server /usr/lib/halvo-9.0/authexpire
  /usr/lib/postfix/sbin/halvo_saslauthd
)
for program in "${programs[@]}"; do
  [ -f "$program" ] && [ -x "$program" ] || fail "not installed as a program: $program"
done
[ -f /usr/lib/x86_64-linux-gnu/sasl2/libhalvoauxprop.so ] || fail "the SASL plug-in is not installed"
expect_eq "directories made by the step" \
  "/usr/lib/halvo-9.0/movehooks 755 root
/var/lock/files 700 root" \
  "$(stat -c '%n %a %U' /usr/lib/halvo-9.0/movehooks /var/lock/files 2>&1)"

# The handlers table as the programs expect it (sqlite3 is the peer).
expect_eq "schema of the new handlers database" \
  "CREATE TABLE handlers (queue INTEGER, type INTEGER, enabled BOOLEAN, priority INTEGER, name VARCHAR(255) NOT NULL, address VARCHAR(2048) NOT NULL, executable VARCHAR(2048) NOT NULL, context VARCHAR(2048) NOT NULL, protected BOOLEAN NOT NULL default 0, CONSTRAINT uniq_entries_constaraint PRIMARY KEY (queue, type, name, address, executable, context));
CREATE INDEX idx1 ON handlers(queue, type, enabled, address);
CREATE INDEX idx2 ON handlers(queue, type, enabled, address, priority);
CREATE INDEX idx3 ON handlers(name, queue, type, address);
CREATE INDEX idx4 ON handlers(name, queue, type);" \
  "$(sqlite3 "$db" .schema 2>&1)"

# smtpd's certificate and its key in one file that only root reads; the
# subject is the host's name, the certificate signs itself and is the key's.
expect_eq "the TLS certificate's file" "$pem regular file 600 root root" \
  "$(stat -c '%n %F %a %U %G' "$pem" 2>&1)"
expect_eq "the TLS certificate's subject" "subject=CN = $(uname -n)" \
  "$(openssl x509 -in "$pem" -noout -subject 2>&1)"
expect_eq "the TLS certificate verified by itself" "$pem: OK" "$(openssl verify -CAfile "$pem" "$pem" 2>&1)"
expect_eq "the TLS certificate's key" "$(openssl x509 -in "$pem" -noout -pubkey 2>&1)" \
  "$(openssl pkey -in "$pem" -pubout 2>&1)"

# The tmpfiles.d entry, read by systemd-tmpfiles as at boot.
rmdir /var/lock/files
systemd-tmpfiles --create /usr/lib/tmpfiles.d/halvo.conf 2>&1 || fail "systemd-tmpfiles refused the entry"
expect_eq "lock directory made at boot" "/var/lock/files 700 root root" \
  "$(stat -c '%n %a %U %G' /var/lock/files 2>&1)"

# A lock directory that an earlier install left open to others (0755) is
# closed to them by the step and at boot.
chmod 755 /var/lock/files
out=$(install_all) || fail "the install over an open lock directory failed: $out"
expect_eq "open lock directory after the step" "700" "$(stat -c %a /var/lock/files 2>&1)"
chmod 755 /var/lock/files
systemd-tmpfiles --create /usr/lib/tmpfiles.d/halvo.conf 2>&1 || fail "systemd-tmpfiles refused the entry"
expect_eq "open lock directory after boot" "700" "$(stat -c %a /var/lock/files 2>&1)"

# Whatever stands at the database's path is kept, byte for byte, and never
# followed: a database with a row, a dangling link.
sqlite3 "$db" "INSERT INTO handlers VALUES (1, 2, 1, 10, 'h', 'info@example.com', '/bin/true', 'none', 0)"
before=$(sha256sum "$db")
out=$(install_all) || fail "the second install failed: $out"
grep -qx -- "-- Mail handlers database: kept $db" <<<"$out" || fail "no keep reported: $out"
expect_eq "existing database kept" "$before" "$(sha256sum "$db")"

rm "$db"
ln -s /var/lib/halvo/elsewhere.db "$db"
out=$(install_all) || fail "the install over a link failed: $out"
[ -L "$db" ] && [ ! -e /var/lib/halvo/elsewhere.db ] || fail "the link was replaced or followed"
rm "$db"

# Whatever stands at the certificate's path is kept, byte for byte, and
# never followed: the certificate made above, the administrator's own file,
# a dangling link.
kept_pem_is() { # description
  local before after
  before=$(stat -c '%F %a %s %Y' "$pem" 2>&1; sha256sum "$pem" 2>&1; readlink "$pem")
  out=$(install_all) || fail "the install over $1 failed: $out"
  grep -qx -- "-- TLS certificate: kept $pem" <<<"$out" || fail "no keep of $1 reported: $out"
  after=$(stat -c '%F %a %s %Y' "$pem" 2>&1; sha256sum "$pem" 2>&1; readlink "$pem")
  expect_eq "$1 at the certificate's path kept" "$before" "$after"
}
kept_pem_is "the certificate made before"
rm "$pem"
printf 'the administrator'\''s certificate\n' >"$pem"
chmod 640 "$pem"
kept_pem_is "a file of another mode"
rm "$pem"
ln -s /etc/postfix/elsewhere.pem "$pem"
kept_pem_is "a dangling link"
[ ! -e /etc/postfix/elsewhere.pem ] || fail "the link at the certificate's path was followed"
rm "$pem"

# A certificate that openssl fails to make fails the step and leaves
# nothing at the path or beside it.
if out=$(OPENSSL_CONF=/nonexistent/openssl.cnf install_all); then
  fail "a failed certificate was reported as success: $out"
fi
grep -q "The TLS certificate could not be made" <<<"$out" || fail "no certificate failure reported: $out"
expect_eq "what the failed certificate left" "" "$(ls -A /etc/postfix | grep '^postfix_default')"

# A database that cannot be made fails the step and leaves nothing behind.
rm -rf /var/lib/halvo/mail/handlers
touch /var/lib/halvo/mail/handlers
if out=$(install_all); then fail "a failed creation was reported as success: $out"; fi
grep -q "The mail handlers database could not be made" <<<"$out" || fail "no failure reported: $out"
rm /var/lib/halvo/mail/handlers

# Into DESTDIR: the same tree below it, the system's paths untouched.
stage=$(mktemp -d /tmp/stage.XXXXXX)
out=$(DESTDIR=$stage install_all) || fail "the DESTDIR install failed: $out"
[ -e "$stage$db" ] && [ ! -e "$db" ] || fail "the handlers database was not made below DESTDIR only"
[ -f "$stage$pem" ] && [ ! -e "$pem" ] || fail "the TLS certificate was not made below DESTDIR only"
for program in "${programs[@]}"; do
  [ -x "$stage$program" ] || fail "not installed below DESTDIR: $program"
done
rm -rf "$stage"

finish "install step"
