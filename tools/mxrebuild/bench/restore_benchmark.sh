#!/usr/bin/env bash
# Benchmark of the restore (not part of the test suite), on three panels of
# 100 000 mailnames each, restored by mxrebuild against postmap building the
# same tables from text files: "plain" and "full" of 10 000 domains, the
# latter with the whole range of mail data in tables of the utf8mb3
# character set, and "aliases" of 20 000 domains with three domain aliases
# each and three mail aliases per mailname; each described and seeded by
# panels/<name>.sql.
# Prints for each the times, their ratio (the goal is a ratio of at most
# 1.5), the statements sent to the panel database, the restore's peak memory
# (its maximum resident set size) and the CPU times of both with their
# ratio, which tell more than the times on a loaded machine; after a panel's
# runs, the ratio of the median times, which tells more than one run where
# the processors' speed varies from one run to the next.
#
# usage: tools/mxrebuild/bench/restore_benchmark.sh [BUILD_DIR]   (as root)
# HALVO_BENCH_PANELS    the panels to run, in order (default "plain full aliases")
# HALVO_BENCH_DOMAINS   domains per panel (default 10000; twice as many in
#                       the aliases panel)
# HALVO_BENCH_MAILNAMES_PER_DOMAIN   (default 10)
# HALVO_BENCH_KINDS=1   also list the statements by kind (numbers folded),
#                       from the server's general log, which slows the run
# HALVO_BENCH_RUNS      measured runs of each panel (default 3)
# HALVO_BENCH_DUMPS     a directory on a path the sandbox keeps (not below
#                       /tmp, /var, /etc or /usr) that receives, for
#                       each panel, every table's records in postmap -s
#                       order as <panel>.<table>.txt after the panel's first
#                       run: two builds restore the same tables when these
#                       are equal (the databases' own bytes differ from one
#                       postmap run to the next)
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
runs=${HALVO_BENCH_RUNS:-3}
dumps=${HALVO_BENCH_DUMPS:-}

sql() { mariadb --no-defaults --socket=/run/mysqld/mysqld.sock --user=root oxa "$@"; }

panels=${HALVO_BENCH_PANELS:-plain full aliases}
if [ "$per_domain" -lt 10 ]; then
  echo "HALVO_BENCH_MAILNAMES_PER_DOMAIN must be at least 10" >&2
  exit 2
fi
if [ "$runs" -lt 1 ]; then
  echo "HALVO_BENCH_RUNS must be at least 1" >&2
  exit 2
fi

# The tables the panels fill, emptied before each.
panel_tables="domains DomainServices Parameters Limits domain_aliases subdomains mail mail_aliases
  mail_redir MailLists badmailfrom smtp_poplocks ServiceNodeConfiguration"

empty_panel() {
  for table in $panel_tables; do
    sql -e "DELETE FROM $table"
  done
}

# The character set of the panel's tables.
convert_tables() {
  for table in $panel_tables; do
    sql -e "ALTER TABLE $table CONVERT TO CHARACTER SET $1 COLLATE $1_general_ci"
  done
}

# Fills the panel from panels/<name>.sql, then the settings both share. The
# full panel's tables are of the utf8mb3 character set, the others' of
# utf8mb4.
seed() {
  case $1 in
  plain | aliases) convert_tables utf8mb4 ;;
  full) convert_tables utf8mb3 ;;
  esac
  sed -e "s/@DOMAINS@/$domains/g" -e "s/@PER_DOMAIN@/$per_domain/g" \
    -e "s/@LAST_MAILNAME@/$((per_domain - 1))/g" "$here/panels/$1.sql" "$here/panels/settings.sql" | sql
}

# The median of the numbers given (the lower middle one of an even count).
median() { printf '%s\n' "$@" | LC_ALL=C sort -n | awk '{ value[NR] = $1 } END { print value[int((NR + 1) / 2)] }'; }

questions() { sql -N -e "SHOW GLOBAL STATUS LIKE 'Questions'" | awk '{ print $2 }'; }

tables="virtual vmailbox virtual_domains aliases blacklists"

measure() {
  local panel=$1 run=$2 asked start end restore statements floor records texts
  # A Postfix tool waits while main.cf is less than a second old: start both
  # measurements with an old main.cf.
  touch -d '-10 seconds' /etc/postfix/main.cf
  if [ "${HALVO_BENCH_KINDS:-}" = 1 ]; then
    sql -e "SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1"
  fi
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
  if [ "${HALVO_BENCH_KINDS:-}" = 1 ]; then
    sql -e "SET GLOBAL general_log = 0"
    echo "statements of the restore by kind (numbers folded to N):"
    sql -N -e "SELECT COUNT(*), LEFT(REGEXP_REPLACE(CONVERT(argument USING utf8mb4), '[0-9]+', 'N'), 150)
      FROM mysql.general_log WHERE command_type = 'Query'
      AND argument NOT LIKE 'SET GLOBAL general_log%' GROUP BY 2 ORDER BY 1 DESC LIMIT 25"
  fi

  texts=$(mktemp -d)
  records=0
  for table in $tables; do
    postmap -s "hash:/var/spool/postfix/halvo/$table" | tr '\t' ' ' >"$texts/$table"
    records=$((records + $(wc -l <"$texts/$table")))
    if [ -n "$dumps" ] && [ "$run" = 1 ]; then
      cp "$texts/$table" "$dumps/$panel.$table.txt"
    fi
  done
  touch -d '-10 seconds' /etc/postfix/main.cf

  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$HALVO_SANDBOX_STATE/postmap.cpu" \
    sh -c 'texts=$1; shift; for table; do postmap -r "hash:$texts/$table" || exit 1; done' sh "$texts" $tables
  end=$(date +%s.%N)
  floor=$(echo "$end - $start" | bc)

  echo "panel $panel, run $run of $runs:"
  for table in $tables; do
    printf '  %-16s %8d records\n' "$table" "$(wc -l <"$texts/$table")"
  done
  rm -r "$texts"
  printf '  restore (mxrebuild):      %6.2f s (%d statements to the panel database)\n' "$restore" "$statements"
  printf '  postmap from text files:  %6.2f s (%d records)\n' "$floor" "$records"
  printf '  ratio:                    %6.2f (goal <= 1.5)\n' "$(echo "$restore / $floor" | bc -l)"
  restores+=("$restore")
  floors+=("$floor")
  read -r peak user system <"$HALVO_SANDBOX_STATE/mxrebuild.rss"
  printf '  restore peak memory:      %6d KiB (maximum resident set size)\n' "$peak"
  printf '  restore CPU time:         %6.2f s user, %.2f s system (its children included)\n' "$user" "$system"
  read -r floor_user floor_system <"$HALVO_SANDBOX_STATE/postmap.cpu"
  printf '  postmap CPU time:         %6.2f s user, %.2f s system\n' "$floor_user" "$floor_system"
  printf '  CPU time ratio:           %6.2f (what a loaded machine changes least)\n' \
    "$(echo "($user + $system) / ($floor_user + $floor_system)" | bc -l)"
}

for panel in $panels; do
  case $panel in
  plain | full | aliases) ;;
  *)
    echo "unknown panel: $panel (plain, full or aliases)" >&2
    exit 2
    ;;
  esac
  if [ "$panel" = aliases ]; then
    echo "seeding panel $panel: $((2 * domains)) domains with $(((per_domain + 1) / 2)) mailnames each ..."
  else
    echo "seeding panel $panel: $domains domains with $per_domain mailnames each ..."
  fi
  empty_panel
  seed "$panel"
  restores=()
  floors=()
  for run in $(seq "$runs"); do
    measure "$panel" "$run"
  done
  restore_median=$(median "${restores[@]}")
  floor_median=$(median "${floors[@]}")
  ratio_median=$(echo "$restore_median / $floor_median" | bc -l)
  printf 'panel %s, median of %d runs: restore %.2f s, postmap %.2f s, ratio %.2f (goal <= 1.5)\n' \
    "$panel" "$runs" "$restore_median" "$floor_median" "$ratio_median"
done
