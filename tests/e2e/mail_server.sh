#!/usr/bin/env bash
# The whole system as a new user runs it, on Debian's stock Postfix in the
# sandbox (--net --mariadb --syslog): the install step, mxinit, Postfix
# started; a domain, two mailnames with passwords, an alias, a domain alias
# and a catch-all added with the split tools; then a real SMTP client
# (swaks) on loopback: RCPT of every address, of an unknown one before and
# after the catch-all, AUTH PLAIN through halvo_saslauthd, a message
# delivered by Postfix's virtual(8) into the mailbox; mxrebuild from the
# panel database reproducing the same tables; authexpire run from root's
# crontab line. It begins with the README's quick start, run as the README
# has it, and its checks: STARTTLS on port 25 and TLS on port 465, each
# with AUTH PLAIN, the message delivered, mxinit's expected messages.
#
# usage (inside tests/sandbox/run): mail_server.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1 build=$2
. "$(dirname "$0")/../checks.sh"
. "$(dirname "$0")/fresh_host.sh"
e2e_name="mail server end to end"
# Postfix's daemons see a changed table or main.cf at their next request,
# at one-second resolution: the checks after a change wait (wait_for).
master_runs() { postfix status >/dev/null 2>&1; }
master_stopped() { ! postfix status >/dev/null 2>&1; }

maps=/var/spool/postfix/halvo
export PATH=/usr/local/sbin:$PATH

# ------------------------------------------------- the README's quick start ---
fresh_host

# The sh block under the README's "## Quick start" heading, line for line,
# as a new user types it, but for its first line: ./setup has built the
# tree this test runs from, which is the block's "build" (the block runs in
# a directory where build names it). Every command that fails is recorded
# in the transcript with its status (an ERR trap); the block must fail
# nowhere but in the two AUTH PLAIN checks with a wrong password, which
# swaks ends with its status for a refused AUTH, 28.
readme=$(dirname "$0")/../../README.md
block=$(awk '/^## Quick start/ { section = 1 }
             section && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside' "$readme")
[ "$(head -1 <<<"$block" | cut -d' ' -f1)" = ./setup ] || fail "the quick start does not begin with ./setup: $block"
[ "$(grep -c '^\./setup' <<<"$block")" = 1 ] || fail "the quick start runs ./setup more than once"
# A fresh machine has no panel database: the sandbox's password file of it
# goes away while the block runs (mxinit then prints the lines the README
# names), and comes back for mxrebuild, as the panel's installer would write it.
shadow=$(mktemp /tmp/oxa.shadow.XXXXXX)
mv /etc/oxa/.oxa.shadow "$shadow"
quickstart=$(mktemp -d /tmp/quickstart.XXXXXX)
ln -s "$build" "$quickstart/build"
{
  # shellcheck disable=SC2016 # expanded when the trap runs
  echo 'trap '\''echo "=== quick start: status $? from: $BASH_COMMAND"'\'' ERR'
  tail -n +2 <<<"$block"
} >"$quickstart/quickstart.sh"
# The block's cmake is the one that configured the build.
(cd "$quickstart" && PATH=/usr/local/sbin:$(dirname "$cmake"):$PATH bash quickstart.sh) \
  >"$quickstart/transcript" 2>&1
transcript=$(cat "$quickstart/transcript")
mv "$shadow" /etc/oxa/.oxa.shadow

# What a mail client does: STARTTLS on port 25 and TLS on port 465, each
# followed by AUTH PLAIN, with the right password and with a wrong one.
# The answer to each AUTH of a swaks transcript, one line per connection:
# the port, "TLS" when the answer came over TLS (else "plain") and the
# server's reply (swaks marks it "<-", "<~" over TLS, "<**" or "<~*" as
# an error).
auth_answers() {
  awk '/^=== Trying / { port = $3; sub(/.*:/, "", port); sub(/\.\.\.$/, "", port); tls = "plain" }
       /^=== TLS started/ { tls = "TLS" }
       auth { sub(/^<[-~*][ *] +/, ""); print port, tls, $0; auth = 0 }
       /^ [-~]> AUTH / { auth = 1 }'
}
# What each answer to EHLO offers for AUTH, one line per EHLO: the port,
# "TLS" or "plain" as above and the AUTH line of the answer without its
# code ("AUTH PLAIN LOGIN"), or "no AUTH".
ehlo_offers() {
  awk '/^=== Trying / { port = $3; sub(/.*:/, "", port); sub(/\.\.\.$/, "", port); tls = "plain" }
       /^=== TLS started/ { tls = "TLS" }
       ehlo && /^<[-~]/ { line = $0; sub(/^<[-~][ *] +/, "", line)
                          if (line ~ /^250[- ]AUTH /) offer = substr(line, 5)
                          if (line ~ /^[0-9][0-9][0-9] /) { print port, tls, offer; ehlo = 0 } }
       /^ [-~]> EHLO / { ehlo = 1; offer = "no AUTH" }'
}
expect_eq "the quick start's commands that failed" \
  "=== quick start: status 28 from: an AUTH with a wrong password
=== quick start: status 28 from: an AUTH with a wrong password" \
  "$(grep '^=== quick start: status' <<<"$transcript" |
     sed 's/ from: swaks .*--auth-password wrong.*/ from: an AUTH with a wrong password/')"
expect_eq "the quick start's AUTH answers" \
  "25 TLS 235 2.7.0 Authentication successful
25 TLS 535 5.7.8 Error: authentication failed: authentication failure
465 TLS 235 2.7.0 Authentication successful
465 TLS 535 5.7.8 Error: authentication failed: authentication failure
587 TLS 235 2.7.0 Authentication successful" \
  "$(auth_answers <<<"$transcript")"
# The message's swaks, the EHLO check and the AUTH checks in their order:
# before STARTTLS no AUTH is offered, after it AUTH PLAIN LOGIN is.
expect_eq "what the quick start's EHLO answers offer" \
  "25 plain no AUTH
25 plain no AUTH
25 plain no AUTH
25 TLS AUTH PLAIN LOGIN
25 plain no AUTH
25 TLS AUTH PLAIN LOGIN
465 TLS AUTH PLAIN LOGIN
465 TLS AUTH PLAIN LOGIN
587 plain no AUTH
587 TLS AUTH PLAIN LOGIN" \
  "$(ehlo_offers <<<"$transcript")"
grep -qx -- "-- TLS certificate: created /etc/postfix/postfix_default.pem" <<<"$transcript" ||
  fail "the install step made no TLS certificate: $transcript"
# The message of the quick start, in info's Maildir when its poll ended.
expect_eq "the quick start's message delivered" "From: someone@example.org" \
  "$(cat /var/qmail/mailnames/example.com/info/Maildir/new/* 2>&1 | grep '^From: ')"
# Nothing else is printed: the transcript less swaks's dialogues (its lines
# begin "=== ", "<", " ->", " ~>" or "*** "), the install step's "-- " lines
# and the message's name in the Maildir is what the README says mxinit prints.
expected_messages=$(awk '/^On a fresh machine there is no panel database/ { section = 1 }
                         section && /^```$/ { if (inside) exit; inside = 1; next }
                         inside' "$readme")
[ -n "$expected_messages" ] || fail "the README names no messages of mxinit"
expect_eq "what the quick start prints besides swaks and the install step" "$expected_messages" \
  "$(grep -v -e '^=== ' -e '^<' -e '^ [-~]> ' -e '^\*\*\* ' -e '^-- ' <<<"$transcript" |
     grep -vFx -- "$(ls /var/qmail/mailnames/example.com/info/Maildir/new/ 2>&1)")"
# The mail log holds no warning but those the README lists (a list that
# may be empty), each line compared without its syslog prefix: every line
# logged at warning priority or above (the catcher keeps each line's
# "<PRI>"), and every "warning: " of a line at another priority.
expected_warnings=$(awk '/^The mail log the quick start leaves/ { section = 1 }
                         section && /^```$/ { if (inside) exit; inside = 1; next }
                         inside' "$readme")
grep -q '^The mail log the quick start leaves' "$readme" || fail "the README lists no expected warnings"
log_warnings() {
  awk 'match($0, /^<[0-9]+>/) {
         priority = substr($0, 2, RLENGTH - 2) % 8
         line = substr($0, RLENGTH + 1)
         sub(/^[A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] /, "", line)
         sub(/^[^ ]*: /, "", line)
         if (priority <= 4) { print line; next }
       }
       match($0, /warning: .*/) { print substr($0, RSTART) }' "$HALVO_SANDBOX_STATE/syslog.log"
}
# A plug-in built with the sanitizers needs their runtime, which Debian's
# smtpd does not carry: in that build the SASL library's refusal to load it
# is the build's, not the system's.
sanitizer_plugin_refusal='^unable to dlopen [^ ]*/libhalvoauxprop\.so: .*: undefined symbol: __(asan|ubsan|sancov)_'
grep -q '^HALVO_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null || sanitizer_plugin_refusal='^$'
expect_eq "the mail log's warnings after the quick start" "" \
  "$(log_warnings | grep -vFx -e "$expected_warnings" | grep -vE -e "$sanitizer_plugin_refusal" | sort -u)"
[ "$failures" -eq 0 ] || { echo "--- the quick start's transcript:" >&2; cat "$quickstart/transcript" >&2; }
rm -rf "$quickstart"
wait_for master_runs || fail "Postfix does not run after the quick start"

# A client outside mynetworks (an address of its own on loopback): only an
# authenticated one may send to an address that is not served here, on
# every port that offers AUTH. Unauthenticated, it is refused relaying, so
# RCPT 250 of a recipient further on means the domain is served.
outside=192.0.2.25
must "an address outside mynetworks" ip address add "$outside/32" dev lo
outside_rcpt_code() { # address [swaks options...]
  local address=$1
  shift
  swaks --server "$outside" "$@" --from sender@client.test --to "$address" --quit-after RCPT 2>&1 |
    awk '/^ [-~]> RCPT TO:/ { getline; print $2; exit }'
}
outside_rcpt_is() { [ "$(outside_rcpt_code "$1")" = "$2" ]; }
while read -r port code connection; do
  # shellcheck disable=SC2086 # the connection's options, one word each
  expect_eq "RCPT to an outside address from outside mynetworks, port $port $connection" "$code" \
    "$(outside_rcpt_code someone@example.org --port "$port" $connection)"
done <<'CASES'
25 454
25 250 --tls --auth PLAIN --auth-user info@example.com --auth-password secret
465 250 --tls-on-connect --auth PLAIN --auth-user info@example.com --auth-password secret
587 250 --tls --auth PLAIN --auth-user info@example.com --auth-password secret
CASES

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
# Every client on every port of the quick start: port 25 without TLS and
# with STARTTLS, port 465 (smtps) with TLS from the start; the answer as
# auth_answers gives it, and without TLS what EHLO offered (ehlo_offers):
# no AUTH, so the password is never sent in clear.
auth_answer() { # kind user password
  local connection answers=auth_answers
  case $1 in
    plain) connection=(--port 25) answers=ehlo_offers ;;
    starttls) connection=(--port 25 --tls) ;;
    smtps) connection=(--port 465 --tls-on-connect) ;;
  esac
  swaks --server 127.0.0.1 "${connection[@]}" --from "$2" --to info@example.com --auth PLAIN \
    --auth-user "$2" --auth-password "$3" --quit-after AUTH 2>&1 | $answers
}
while read -r kind user password answer; do
  expect_eq "AUTH PLAIN $user/$password ($kind)" "$answer" "$(auth_answer "$kind" "$user" "$password")"
done <<'CASES'
plain info@example.com info-secret 25 plain no AUTH
starttls info@example.com info-secret 25 TLS 235 2.7.0 Authentication successful
smtps info@example.com info-secret 465 TLS 235 2.7.0 Authentication successful
plain sales@example.com sales-secret 25 plain no AUTH
starttls sales@example.com sales-secret 25 TLS 235 2.7.0 Authentication successful
smtps sales@example.com sales-secret 465 TLS 235 2.7.0 Authentication successful
starttls info@example.com sales-secret 25 TLS 535 5.7.8 Error: authentication failed: authentication failure
smtps info@example.com sales-secret 465 TLS 535 5.7.8 Error: authentication failed: authentication failure
starttls info@example.com info-secret2 25 TLS 535 5.7.8 Error: authentication failed: authentication failure
smtps info@example.com secret 465 TLS 535 5.7.8 Error: authentication failed: authentication failure
starttls nobody@example.com info-secret 25 TLS 535 5.7.8 Error: authentication failed: authentication failure
smtps nobody@example.com info-secret 465 TLS 535 5.7.8 Error: authentication failed: authentication failure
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

# ------------------------------------ served at once, seen from outside ---
# From outside mynetworks (the address added after the quick start): a
# domain turned off is refused with its alias, a domain turned on again
# (its alias with it) and a renamed domain are served at once: each RCPT is polled for
# five seconds at most after its command, where trivial-rewrite's tables of
# before would refuse it for a minute or more. The RCPT made before each
# command lets trivial-rewrite answer from the tables of before.
within_5s() { # command...
  WAIT_TRIES=100 wait_for "$@"
}
expect_eq "RCPT from outside to a domain not served here" 454 "$(outside_rcpt_code someone@client.test)"
must "turn off example.com" mxadm-mailname --turn-off-domain --domain-name=example.com \
  --domain-aliases=example.net --mail-addresses='info,contact;sales'
for address in info@example.com info@example.net nobody@example.net; do
  within_5s outside_rcpt_is "$address" 454 ||
    fail "RCPT from outside to $address of the domain turned off: not 454 within 5 s ($(outside_rcpt_code "$address") later)"
done
must "turn on example.com" mxadm-mailname --turn-on-domain --domain-name=example.com \
  --domain-aliases=example.net --mail-addresses='info,contact;sales'
for address in info@example.com info@example.net nobody@example.net; do
  within_5s outside_rcpt_is "$address" 250 ||
    fail "RCPT from outside to $address of the domain turned on again: not 250 within 5 s ($(outside_rcpt_code "$address") later)"
done
subject="e2e alias $$ $RANDOM"
must "send to the alias from outside" swaks --server "$outside" --from sender@client.test --to info@example.net \
  --header "Subject: $subject"
wait_for delivered || fail "the message to the alias did not reach info's Maildir: $(mailq 2>&1 | tail -5)"
expect_eq "RCPT from outside to a name not yet in use" 454 "$(outside_rcpt_code info@example.info)"
must "rename example.com" mxadm-mailname --rename-domain --old-domain-name=example.com \
  --new-domain-name=example.info
within_5s outside_rcpt_is info@example.info 250 ||
  fail "RCPT from outside to the renamed domain: not 250 within 5 s ($(outside_rcpt_code info@example.info) later)"

finish "$e2e_name"
