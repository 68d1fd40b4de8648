#!/usr/bin/env bash
# The whole system as a new user runs it, on Debian's stock Postfix in the
# sandbox (--net --mariadb --syslog): the install step, mxinit, Postfix
# started; a domain, two mailnames with passwords, an alias, a domain alias
# and a catch-all added with the split tools; then a real SMTP client
# (swaks) on loopback: RCPT of every address, of an unknown one before and
# after the catch-all, AUTH PLAIN through halvo_saslauthd, a message
# delivered by Postfix's virtual(8) into the mailbox; mxrebuild from the
# panel database reproducing the same tables; authexpire run from root's
# crontab line. The steps follow the README's quick start.
#
# usage (inside tests/sandbox/run): mail_server.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1 build=$2
. "$(dirname "$0")/../checks.sh"
# A step that must succeed for the rest to mean anything.
must() { # title command...
  local title=$1 out
  shift
  out=$("$@" 2>&1) || { fail "$title: $out"; finish "mail server end to end"; }
}
# Postfix's daemons see a changed table or main.cf at their next request,
# at one-second resolution: the checks after a change wait (wait_for).
master_runs() { postfix status >/dev/null 2>&1; }
master_stopped() { ! postfix status >/dev/null 2>&1; }

maps=/var/spool/postfix/halvo
export PATH=/usr/local/sbin:$PATH

# ------------------------------------------------------------- install ---
# What the sandbox prepares for other tests is taken away: a host as
# ./setup leaves it, Postfix installed without a configuration.
rm -rf /var/lock/files /var/lib/halvo /usr/lib/halvo-9.0 /usr/local/oxa/admin/sbin "$maps" \
  /var/spool/postfix/halvo-pop /var/qmail/mailnames /etc/oxa/oxa.conf /etc/postfix/main.cf
userdel popuser >/dev/null 2>&1; groupdel popuser >/dev/null 2>&1
userdel mailman >/dev/null 2>&1; groupdel mailman >/dev/null 2>&1
getent passwd popuser >/dev/null && fail "popuser is still there"

# The README's preparation: Postfix's main.cf, the owner of the mail
# storage and the mail root, the panel configuration's database socket.
[ -e /etc/postfix/main.cf ] || cp /usr/share/postfix/main.cf.debian /etc/postfix/main.cf
must "group popuser" groupadd -r popuser
must "user popuser" useradd -r -g popuser -d /var/qmail/mailnames -s /usr/sbin/nologin popuser
must "mail root" install -d -o popuser -g popuser -m 755 /var/qmail/mailnames
mkdir -p /etc/oxa
printf 'MYSQL_SOCKET\t/run/mysqld/mysqld.sock\n' > /etc/oxa/oxa.conf
must "install" "$cmake" --install "$build"

# ------------------------------------------------- initial configuration ---
must "mxinit" mxinit
# mxinit restarts Postfix at its end.
wait_for master_runs || fail "Postfix does not run after mxinit"
# The README's lines for what this system does not provide: the panel's
# milter (mail is accepted while it is absent), the SASL configuration of
# smtpd (the chrooted smtpd reaches halvo_saslauthd's socket below its
# chroot), and delivery by Postfix's virtual(8) into the same Maildir.
must "milter default" postconf -e milter_default_action=accept
must "virtual transport" postconf -e virtual_transport=virtual
mkdir -p /etc/postfix/sasl
printf 'pwcheck_method: saslauthd\nsaslauthd_path: /private/halvo_saslauthd\nmech_list: PLAIN LOGIN\n' \
  > /etc/postfix/sasl/smtpd.conf
must "postfix stop" postfix stop
wait_for master_stopped || fail "Postfix does not stop"
must "postfix start" postfix start
wait_for master_runs || fail "Postfix does not start"

# ------------------------------------------------------------ entities ---
# The panel keeps its entities in its database and runs the tools for each
# change; the split tools take what they need from their options, and
# mxrebuild reads the database further on.
mariadb -u root oxa <<'SQL' || fail "seeding the panel database"
INSERT INTO domains (id, name, status) VALUES (1, 'example.com', '0');
INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (1, 1, 'mail', '0', 20);
INSERT INTO Parameters (id, parameter, value) VALUES
  (20, 'nonexist_mail', 'catch'), (20, 'catch_addr', 'info@example.com');
INSERT INTO domain_aliases (id, name, dom_id, status, mail) VALUES (1, 'example.net', 1, '0', 'true');
INSERT INTO mail (id, mail_name, dom_id, postbox) VALUES (1, 'info', 1, 'true'), (2, 'sales', 1, 'true');
INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'contact');
SQL
# The recipient's code of one RCPT from 127.0.0.1, e.g. 250 or 550.
rcpt_code() { # address
  swaks --server 127.0.0.1 --from sender@client.test --to "$1" --quit-after RCPT 2>&1 |
    awk '/^ -> RCPT TO:/ { getline; print $2; exit }'
}
rcpt_is() { [ "$(rcpt_code "$1")" = "$2" ]; }

# The split tools take the domain's data from their options or from the
# panel's JSON document on stdin (add-domain declares no data options).
must "add domain" mxadm-mailname --add-domain --domain-name=example.com --wait-stdin \
  <<<'{"domain": {"name": "example.com", "dom_aliases": [], "mails": []}}'
must "add mailname info" mxadm-mailname --add-mailname --domain-name=example.com --mailname=info \
  --default-domain-quota=-1
must "add mailname sales" mxadm-mailname --add-mailname --domain-name=example.com --mailname=sales \
  --default-domain-quota=-1
must "mailbox of info" env OXA_PASSWORD=info-secret mxadm-mailname --add-mailbox --domain-name=example.com \
  --mailname=info --mail-addresses='info;sales'
must "mailbox of sales" env OXA_PASSWORD=sales-secret mxadm-mailname --add-mailbox --domain-name=example.com \
  --mailname=sales --mail-addresses='info;sales'
must "alias contact" mxadm-mailname --add-alias --domain-name=example.com --mailname=info --alias=contact \
  --mail-addresses='info;sales'
must "domain alias" mxadm-mailname --add-domain-alias --domain-name=example.com --domain-alias-name=example.net \
  --set-reject --mail-addresses='info,contact;sales'

# Each address as the table says (waited for: a daemon may still answer
# from the table it read before the last change).
expect_rcpt() { # lines "address code" on stdin
  local address code
  while read -r address code; do
    wait_for rcpt_is "$address" "$code" || fail "RCPT $address: $(rcpt_code "$address"), not $code"
  done
}
# Every name of both domains, and a name that does not exist refused: no
# policy for it yet (the alias domain rejects).
expect_rcpt <<'CASES'
info@example.com 250
sales@example.com 250
contact@example.com 250
INFO@Example.COM 250
info@example.net 250
sales@example.net 250
contact@example.net 250
nobody@example.com 550
nobody@example.net 550
CASES
must "catch-all" mxadm-domain --set-catchall --domain-name=example.com --email=info@example.com \
  --domain-aliases=example.net
expect_rcpt <<'CASES'
nobody@example.com 250
nobody@example.net 250
CASES

# ---------------------------------------------------------- SASL AUTH ---
auth_code() { # user password
  swaks --server 127.0.0.1 --from "$1" --to info@example.com --auth PLAIN --auth-user "$1" \
    --auth-password "$2" --quit-after AUTH 2>&1 |
    awk '/^ -> AUTH PLAIN/ { getline; print $2; exit }'
}
while read -r user password code; do
  got=$(auth_code "$user" "$password")
  [ "$got" = "$code" ] || fail "AUTH PLAIN $user/$password: $got, not $code"
done <<'CASES'
info@example.com info-secret 235
sales@example.com sales-secret 235
info@example.com sales-secret 535
info@example.com info-secret2 535
nobody@example.com info-secret 535
CASES

# ------------------------------------------------------------ delivery ---
subject="e2e $$ $RANDOM"
must "send" swaks --server 127.0.0.1 --from sender@client.test --to contact@example.com --header "Subject: $subject"
delivered() { grep -rlsF "Subject: $subject" /var/qmail/mailnames/example.com/info/Maildir/new/ >/dev/null; }
wait_for delivered || fail "the message did not reach info's Maildir: $(mailq 2>&1 | tail -5)"

# ------------------------------------------------ restore from the panel ---
# The same entities in the panel database; mxrebuild must leave the tables
# that the tools made.
tables() {
  local table
  for table in virtual vmailbox virtual_domains aliases; do
    echo "$table:"
    postmap -s "hash:$maps/$table" 2>&1 | LC_ALL=C sort
  done
}
before=$(tables)
# Emptied by their keys: a table that the restore feeds nothing keeps its
# contents, so what it left of the tools' records would hide a loss.
for table in virtual vmailbox virtual_domains aliases; do
  postmap -s "hash:$maps/$table" | cut -f1 | postmap -d - "hash:$maps/$table"
  [ -z "$(postmap -s "hash:$maps/$table")" ] || fail "table $table not emptied"
done
must "mxrebuild" mxrebuild
expect_eq "tables after mxrebuild" "$before" "$(tables)"

# ------------------------------------------------ authexpire from cron ---
must "POP-before-SMTP on" /usr/local/oxa/admin/sbin/mxadm-server --set-mail-params --popauth --poplock-time=20
line=$(crontab -l -u root 2>&1 | grep -F /usr/lib/halvo-9.0/authexpire)
command=$(printf '%s\n' "$line" | awk -F'\t' '{ print $6 }')
[ -n "$command" ] || fail "no authexpire line in root's crontab: $line"
now=$(date +%s)
printf '192.0.2.1 %s:info\n192.0.2.2 %s:sales\n' $((now - 60)) $((now + 3600)) |
  postmap -i hash:/var/spool/postfix/halvo-pop/poplock || fail "seeding the POP locks"
must "the crontab's command" sh -c "$command"
expect_eq "POP locks after authexpire" "192.0.2.2	$((now + 3600)):sales" \
  "$(postmap -s hash:/var/spool/postfix/halvo-pop/poplock 2>&1)"
grep -q "poplock DB cleanup.*completed" "$HALVO_SANDBOX_STATE/syslog.log" ||
  fail "authexpire logged no completion: $(tail -5 "$HALVO_SANDBOX_STATE/syslog.log")"

finish "mail server end to end"
