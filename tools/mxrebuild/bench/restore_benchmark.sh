#!/usr/bin/env bash
# Benchmark of the restore (not part of the test suite): a panel database of
# 10 000 domains (each with one domain alias and a catch-all, bounce or
# reject policy) and 100 000 mailnames (each with one mail alias) restored by
# mxrebuild, against postmap building the same tables from text files.
# Prints both times, their ratio (the goal is a ratio of at most 2.0), the
# restore's peak memory (its maximum resident set size) and its CPU time,
# which tells more than the times on a loaded machine.
#
# usage: tools/mxrebuild/bench/restore_benchmark.sh [BUILD_DIR]   (as root)
#
# It runs itself inside the test sandbox with the MariaDB fixture, so the
# host is never changed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)

if [ -z "${HALVO_SANDBOX:-}" ]; then
  build=$(cd "${1:-$root/build}" && pwd)
  exec "$root/tests/sandbox/run" --mariadb -- "${BASH_SOURCE[0]}" "$build"
fi
build=$1
mxrebuild=$build/tools/mxrebuild/mxrebuild
domains=${HALVO_BENCH_DOMAINS:-10000}
per_domain=${HALVO_BENCH_MAILNAMES_PER_DOMAIN:-10}

sql() { mariadb --no-defaults --socket=/run/mysqld/mysqld.sock --user=root oxa "$@"; }

echo "seeding $domains domains with $per_domain mailnames each ..."
sql <<SQL
INSERT INTO domains (id, name, status)
  SELECT seq, CONCAT('domain', seq, '.example'), '0' FROM seq_1_to_${domains};
INSERT INTO DomainServices (id, dom_id, type, status, parameters_id)
  SELECT seq, seq, 'mail', '0', seq FROM seq_1_to_${domains};
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'nonexist_mail', ELT(seq % 3 + 1, 'bounce', 'catch', 'reject') FROM seq_1_to_${domains};
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'bounce_mess', 'No such user here' FROM seq_1_to_${domains} WHERE seq % 3 = 0;
INSERT INTO Parameters (id, parameter, value)
  SELECT seq, 'catch_addr', CONCAT('all@domain', seq, '.example') FROM seq_1_to_${domains} WHERE seq % 3 = 1;
INSERT INTO domain_aliases (id, name, dom_id, status, mail)
  SELECT seq, CONCAT('alias', seq, '.example'), seq, '0', 'true' FROM seq_1_to_${domains};
INSERT INTO mail (id, mail_name, dom_id, postbox)
  SELECT d.seq * ${per_domain} + m.seq, CONCAT('user', m.seq), d.seq, 'true'
  FROM seq_1_to_${domains} d, seq_0_to_$((per_domain - 1)) m;
INSERT INTO mail_aliases (mn_id, alias)
  SELECT id, CONCAT('alias-', mail_name) FROM mail;
INSERT INTO badmailfrom (domain) SELECT CONCAT('spam', seq, '.example') FROM seq_1_to_100;
INSERT INTO smtp_poplocks (ip_address, ip_mask) VALUES ('192.0.2.0', '24'), ('198.51.100.0', '24');
INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
  (1, 'mailServer', 'relay', 'closed'), (1, 'mailServer', 'ml_size', '10240'),
  (1, 'mailServer', 'rbl', 'true'), (1, 'mailServer', 'rbl_server', 'zen.example');
SQL

# A Postfix tool waits while main.cf is less than a second old: start both
# measurements with an old main.cf.
touch -d '-10 seconds' /etc/postfix/main.cf

questions() { sql -N -e "SHOW GLOBAL STATUS LIKE 'Questions'" | awk '{ print $2 }'; }
asked=$(questions)
start=$(date +%s.%N)
/usr/bin/time -f '%M %U %S' -o "$HALVO_SANDBOX_STATE/mxrebuild.rss" \
  "$mxrebuild" >"$HALVO_SANDBOX_STATE/mxrebuild.out" 2>&1 || {
  cat "$HALVO_SANDBOX_STATE/mxrebuild.out" >&2
  exit 1
}
end=$(date +%s.%N)
restore=$(echo "$end - $start" | bc)
statements=$(( $(questions) - asked - 1 ))

texts=$(mktemp -d)
tables="virtual vmailbox virtual_domains aliases blacklists"
records=0
for table in $tables; do
  postmap -s "hash:/var/spool/postfix/halvo/$table" | tr '\t' ' ' >"$texts/$table"
  records=$((records + $(wc -l <"$texts/$table")))
done
touch -d '-10 seconds' /etc/postfix/main.cf

start=$(date +%s.%N)
for table in $tables; do
  postmap -r "hash:$texts/$table"
done
end=$(date +%s.%N)
floor=$(echo "$end - $start" | bc)

for table in $tables; do
  printf '%-16s %8d records\n' "$table" "$(wc -l <"$texts/$table")"
done
printf 'restore (mxrebuild):      %6.2f s (%d statements to the panel database)\n' "$restore" "$statements"
printf 'postmap from text files:  %6.2f s (%d records)\n' "$floor" "$records"
printf 'ratio:                    %6.2f (goal <= 2.0)\n' "$(echo "$restore / $floor" | bc -l)"
read -r peak user system <"$HALVO_SANDBOX_STATE/mxrebuild.rss"
printf 'restore peak memory:      %6d KiB (maximum resident set size)\n' "$peak"
printf 'restore CPU time:         %6.2f s user, %.2f s system (its children included)\n' "$user" "$system"
