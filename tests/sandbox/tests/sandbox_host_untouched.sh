#!/usr/bin/env bash
# Inside the sandbox the real postmap and postconf work on the fixed paths;
# afterwards the host's files are exactly as before.
set -euo pipefail
sandbox=$(dirname "$0")/../run
fail() { echo "FAIL: $*" >&2; exit 1; }

snapshot() {
  {
    for f in /etc/postfix/main.cf /etc/passwd /etc/group /etc/oxa /var/spool/postfix/halvo \
             /var/lock/files /var/lib/halvo /usr/lib/halvo-9.0 /usr/local/oxa /var/qmail /home /srv; do
      if [ -e "$f" ]; then find "$f" -printf '%p %m %s\n' | sort; sha=$(find "$f" -type f -exec sha256sum {} + 2>/dev/null | sort); echo "$sha"; else echo "absent $f"; fi
    done
    hostname
    ls /etc/init.d | sort
  } 2>&1
}
before=$(snapshot)

out=$("$sandbox" -- bash -c '
  set -e
  printf "alpha@example.test one\nbeta@example.test two\n" > /var/spool/postfix/halvo/test
  postmap hash:/var/spool/postfix/halvo/test
  postmap -q alpha@example.test hash:/var/spool/postfix/halvo/test
  written=$EPOCHSECONDS
  postconf -e "virtual_mailbox_domains = hash:/var/spool/postfix/halvo/virtual_domains"
  postconf -h virtual_mailbox_domains
  grep -c "^virtual_mailbox_domains = hash:/var/spool/postfix/halvo/virtual_domains$" /etc/postfix/main.cf
  # The write is dated back, so that no Postfix program pauses for main.cf
  # to cool down: polled until main.cf is dated before the second in which
  # it was written, which no write itself gives it however long it takes,
  # for up to about nine seconds (the cooler dates back by ten).
  for ((i = 0; i < 900; i++)); do
    modified=$(stat -c %Y /etc/postfix/main.cf)
    [ "$modified" -lt "$written" ] && [ $((EPOCHSECONDS - modified)) -ge 5 ] && { echo cooled; break; }
    sleep 0.01
  done
  [ "$i" -lt 900 ] || echo "main.cf not dated back"
  id -un popuser; getent group nofiles >/dev/null && echo nofiles
  test -d /var/lock/files && test -f /etc/oxa/oxa.conf && test -f /etc/oxa/.oxa.shadow && echo paths
  /etc/init.d/kx-remote restart; grep -c "^kx-remote restart$" "$HALVO_SANDBOX_STATE/initd.log"
  mkdir -p /home/sandbox-probe && touch /srv/sandbox-probe /tmp/halvo-sandbox-probe
  hostname
')
expected="one
hash:/var/spool/postfix/halvo/virtual_domains
1
cooled
popuser
nofiles
paths
1
sandbox.halvo.test"
[ "$out" = "$expected" ] || fail "sandbox output was:
$out"

# The status of the command is the sandbox's status.
set +e; "$sandbox" -- sh -c 'exit 7'; rc=$?; set -e
[ "$rc" = 7 ] || fail "exit status $rc, expected 7"

# --net: only loopback.
links=$("$sandbox" --net -- ip -o link show | awk -F': ' '{print $2}')
[ "$links" = "lo" ] || fail "network namespace links: $links"

[ ! -e /tmp/halvo-sandbox-probe ] || fail "a file written to /tmp inside reached the host"

# --keep leaves the state directory (the stand-ins' log) on the host.
kept=$("$sandbox" --keep -- /etc/init.d/mailman status 2>&1 >/dev/null | sed -n 's/^sandbox: state kept in //p' || true)
[ -n "$kept" ] && [ "$(cat "$kept/initd.log")" = "mailman status" ] || fail "--keep: '$kept'"
rm -rf "$(dirname "$kept")"

after=$(snapshot)
[ "$before" = "$after" ] || fail "host changed: $(diff <(echo "$before") <(echo "$after") | head -20)"
echo "sandbox: 5 passed, 0 failed"
