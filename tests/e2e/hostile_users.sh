#!/usr/bin/env bash
# Root's commands beside other local users who do what their own rights
# allow: user postfix (the Postfix daemons' user, owner of passwd.db and its
# key), nobody and popuser (the POP-lock map's group). After the install
# step and mxinit, each of them tries to put a link to a root-only database,
# a FIFO or a hard link at the names root works by in the maps directory (a
# table's .db, passwd.db-journal, -wal and -shm, the key), and holds flock
# on a table's .db and on poplock.db. Root's commands must then change
# nothing outside the maps directory, publish no root-only record to
# postfix, and end within the bound of their wait with status 0, or 1 with
# a message naming the file. mxinit run again on a host laid out as before
# (the maps directory postfix:postfix 0770) gives the directory back to
# root, and Postfix with halvo_saslauthd still answers AUTH.
#
# usage (inside tests/sandbox/run --net --syslog): hostile_users.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1 build=$2
. "$(dirname "$0")/../checks.sh"
. "$(dirname "$0")/fresh_host.sh"
e2e_name="hostile users"
export PATH=/usr/local/sbin:$PATH
maps=/var/spool/postfix/halvo
pop=/var/spool/postfix/halvo-pop
# The longest a command may take beside a lock holder: its bound of 5 s
# for one wait, and the time the command needs besides.
limit=20

fresh_host
prepared_host
must "install step" "$cmake" --install "$build"
must "mxinit" mxinit
postconf -e smtpd_milters= non_smtpd_milters= virtual_transport=virtual
mailbox_added

layout() {
  stat -c '%U:%G %a %n' "$maps" "$maps/passwd.db" "$maps/passwd_db_key" "$pop" "$pop/poplock.db"
}
expected_layout="root:postfix 750 $maps
postfix:root 460 $maps/passwd.db
postfix:root 440 $maps/passwd_db_key
root:root 755 $pop
postfix:popuser 460 $pop/poplock.db"
expect_eq "owners and modes after mxinit" "$expected_layout" "$(layout)"

# A root-only Berkeley DB file elsewhere on the host, and the POP locks,
# which postfix and popuser may write but root must not hand over.
printf 'relay.example user:secret-password\n' >/etc/victim
postmap hash:/etc/victim
chmod 0600 /etc/victim.db
printf '192.0.2.9 %s:info\n' $(($(date +%s) + 3600)) | runuser -u popuser -- postmap -i hash:$pop/poplock ||
  fail "popuser cannot add a POP lock"
# (authexpire rewrites the POP locks: their records and owners count.)
outside() {
  stat -c '%U:%G %a %h %s %Y' /etc/victim.db /etc/shadow
  md5sum /etc/victim.db /etc/shadow
  stat -c '%U:%G %a %h' $pop/poplock.db
  postmap -s hash:$pop/poplock
}
outside_before=$(outside)

# Each planting as each user, in the names root and root's postmap and
# SQLite open: every one is refused by the directory.
plants=(
  "rm -f $maps/blacklists.db; ln -s /etc/victim.db $maps/blacklists.db"
  "rm -f $maps/virtual.db; ln -s /etc/victim.db $maps/virtual.db"
  "rm -f $maps/virtual_domains.db; mkfifo $maps/virtual_domains.db"
  "ln $pop/poplock.db $maps/passwd.db-journal"
  "ln -s $pop/poplock.db $maps/passwd.db-wal"
  "ln $pop/poplock.db $maps/passwd.db-shm"
  "rm -f $maps/passwd_db_key; mkfifo $maps/passwd_db_key"
  "rm -f $maps/passwd_db_key; ln -s /etc/shadow $maps/passwd_db_key"
)
planted=""
for user in postfix nobody popuser; do
  for plant in "${plants[@]}"; do
    runuser -u "$user" -- sh -c "$plant" 2>/dev/null && planted+="$user: $plant"$'\n'
  done
done
expect_eq "what other users planted in the maps directory" "" "$planted"
# postfix, as passwd.db's owner, tries to put it into WAL mode, whose files
# beside it it could then plant.
runuser -u postfix -- sh -c "chmod u+w $maps/passwd.db; sqlite3 $maps/passwd.db 'PRAGMA journal_mode=WAL';
  chmod u-w $maps/passwd.db" >/dev/null 2>&1

# Root's commands, each within the limit and with status 0.
run_limited() { # title command...
  local title=$1 out status
  shift
  out=$(timeout "$limit" "$@" 2>&1)
  status=$?
  [ "$status" = 0 ] || fail "$title: status $status: $out"
}
run_limited "add badmailfrom" mxadm-acl --add-badmailfrom --domain-name=bad2.example
run_limited "remove badmailfrom" mxadm-acl --remove-badmailfrom --domain-name=bad2.example
run_limited "add alias" mxadm-mailname --add-alias --domain-name=example.com --mailname=info --alias=contact \
  --mail-addresses=info
run_limited "add domain" mxadm-mailname --add-domain --domain-name=second.example --wait-stdin \
  <<<'{"domain": {"name": "second.example", "dom_aliases": [], "mails": []}}'
run_limited "rename domain" mxadm-mailname --rename-domain --old-domain-name=second.example \
  --new-domain-name=third.example
run_limited "remove domain" mxadm-mailname --remove-domain --domain-name=third.example --wait-stdin \
  <<<'{"domain": {"name": "third.example", "dom_aliases": [], "mails": []}}'
run_limited "set password" env OXA_PASSWORD=secret mxadm-mailname --set-password --domain-name=example.com \
  --mailname=info --mail-addresses=info
run_limited "authexpire" /usr/lib/halvo-9.0/authexpire

expect_eq "files outside the maps directory" "$outside_before" "$(outside)"
expect_eq "owners and modes after the commands" "$expected_layout" "$(layout)"
published=$(for table in virtual virtual_domains vmailbox aliases blacklists transport sdd_transport_maps; do
  runuser -u postfix -- postmap -s hash:$maps/$table 2>/dev/null
done | grep -c secret-password)
expect_eq "root-only records readable by postfix" 0 "$published"

# Lock holders: root's command waits for the bound and ends 1, naming the
# file, with the table unchanged; once the holder is gone it succeeds.
# nobody cannot even open a table: the directory is Postfix's group's.
runuser -u nobody -- flock -n -s $maps/blacklists.db true 2>/dev/null &&
  fail "nobody can open and lock a table's database"
held_by() { # user file command...
  local user=$1 file=$2 holder status out before start
  shift 2
  before=$(postmap -s "hash:${file%.db}" 2>&1 | sort)
  # One process, the user's, holding the lock (setpriv and bash exec).
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    bash -c 'exec 9<"$1" && flock -x 9 && exec sleep 300' holder "$file" &
  holder=$!
  wait_for sh -c "! flock -n -s '$file' true" || fail "$user holds no lock on $file"
  start=$(date +%s)
  out=$(timeout "$limit" "$@" 2>&1)
  status=$?
  kill "$holder"
  wait "$holder" 2>/dev/null
  [ "$status" = 1 ] || fail "$* beside $user's lock on $file: status $status: $out"
  # On standard error, or in the log for authexpire.
  grep -qF "$file: locked by another process" <<<"$out$(cat "$HALVO_SANDBOX_STATE/syslog.log")" ||
    fail "$* beside $user's lock on $file: no message naming the file: $out"
  [ $(($(date +%s) - start)) -ge 5 ] || fail "$* beside $user's lock on $file ended before its bound: $out"
  expect_eq "$file after $* beside $user's lock" "$before" "$(postmap -s "hash:${file%.db}" 2>&1 | sort)"
}
held_by postfix $maps/blacklists.db mxadm-acl --add-badmailfrom --domain-name=bad3.example
run_limited "add badmailfrom, the lock let go" mxadm-acl --add-badmailfrom --domain-name=bad3.example
held_by postfix $maps/virtual.db mxadm-mailname --add-alias --domain-name=example.com --mailname=info \
  --alias=hello --mail-addresses=info
held_by popuser $pop/poplock.db /usr/lib/halvo-9.0/authexpire
run_limited "authexpire, the lock let go" /usr/lib/halvo-9.0/authexpire

# mxinit again, on the maps directory as hosts were laid out before.
chown postfix:postfix $maps
chmod 0770 $maps
must "mxinit again" mxinit
expect_eq "owners and modes after mxinit again" "$expected_layout" "$(layout)"
postconf -e smtpd_milters= non_smtpd_milters= virtual_transport=virtual
postfix stop >/dev/null 2>&1
must "postfix start" postfix start
auth() {
  swaks --server 127.0.0.1 --port 25 --tls --from info@example.com --to info@example.com --auth PLAIN \
    --auth-user info@example.com --auth-password secret --quit-after AUTH 2>&1 | grep -q '^<~ *235 '
}
wait_for auth || fail "no AUTH through halvo_saslauthd after mxinit again"

finish "$e2e_name"
