#!/usr/bin/env bash
# The system installed and run by a root whose umask is UMASK (000 or 077):
# the install step, mxinit and a round of panel commands (a domain, a
# mailname with a mailbox, an alias, SPF settings, POP-before-SMTP, a
# whitelisted network) all run under it. Then the system works (RCPT, AUTH
# after STARTTLS, a message delivered) and no path it made is writable by
# others. What the administrator prepares by hand (the README's quick
# start) is done under the usual umask 022.
#
# usage (inside tests/sandbox/run): umask.sh UMASK CMAKE BUILD_DIR
set -uo pipefail
mask=$1 cmake=$2 build=$3
. "$(dirname "$0")/../checks.sh"
. "$(dirname "$0")/fresh_host.sh"
e2e_name="umask $mask end to end"
export PATH=/usr/local/sbin:$PATH
# The places the system writes outside the mail root (whose contents are
# checked by the tests of the mail storage).
made_places=(/usr/local/sbin /usr/local/oxa /usr/lib/halvo-9.0 /usr/lib/postfix/sbin
  /usr/lib/x86_64-linux-gnu/sasl2 /usr/lib/tmpfiles.d /var/lock/files /var/lib/halvo /etc/postfix
  /etc/aliases /etc/aliases.db /var/spool/postfix/halvo /var/spool/postfix/halvo-pop /etc/oxa-spf
  /etc/sysconfig /var/spool/cron/crontabs /etc/oxa)

fresh_host
umask 022
prepared_host

umask "$mask"
must "install step" "$cmake" --install "$build"
# Without the panel database mxinit says what it could not read (status 0).
must "mxinit" mxinit
mailbox_added
must "add alias" mxadm-mailname --add-alias --domain-name=example.com --mailname=info --alias=contact \
  --mail-addresses=info
must "SPF settings" /usr/local/oxa/admin/sbin/mxadm-server --update-spf --spf-behavior=1 \
  --spf-rules=include:spf.example --spf-guess=v=spf1 --spf-exp=denied
must "POP-before-SMTP" /usr/local/oxa/admin/sbin/mxadm-server --set-mail-params --smtpauth --popauth \
  --poplock-time=20
must "whitelist" mxadm-acl --add-whitelist --ip-address=192.0.2.0 --netmask=24

umask 022
postconf -e smtpd_milters= non_smtpd_milters= virtual_transport=virtual
postfix stop >/dev/null 2>&1
must "postfix start" postfix start

# The system works: the address is served, AUTH is answered after
# STARTTLS (passwd.db read by halvo_saslauthd) and a message is delivered.
rcpt_is() { # address code
  [ "$(swaks --server 127.0.0.1 --from sender@client.test --to "$1" --quit-after RCPT 2>&1 |
       awk '/^ -> RCPT TO:/ { getline; print $2; exit }')" = "$2" ]
}
wait_for rcpt_is contact@example.com 250 || fail "RCPT contact@example.com is not 250"
auth=$(swaks --server 127.0.0.1 --port 25 --tls --from info@example.com --to info@example.com --auth PLAIN \
         --auth-user info@example.com --auth-password secret --quit-after AUTH 2>&1)
grep -q '^<~ *235 ' <<<"$auth" || fail "AUTH after STARTTLS: $auth"
must "send" swaks --server 127.0.0.1 --from sender@client.test --to contact@example.com
delivered() { ls -A /var/qmail/mailnames/example.com/info/Maildir/new/ 2>/dev/null | grep -q .; }
wait_for delivered || fail "no message delivered: $(mailq 2>&1 | tail -5)"

# Every path the system made, whatever its kind, is checked: none is
# writable by others (links excepted: their mode means nothing).
expect_eq "paths writable by others under umask $mask" "" \
  "$(find "${made_places[@]}" ! -type l -perm /002 -printf '%m %p\n' 2>/dev/null)"
for place in /var/spool/postfix/halvo /var/spool/postfix/halvo-pop /etc/oxa-spf/spfrules \
  /etc/sysconfig/oxa-kx-remote /usr/lib/halvo-9.0 /usr/local/oxa/admin/sbin; do
  [ -e "$place" ] || fail "$place was not made"
done

finish "$e2e_name"
