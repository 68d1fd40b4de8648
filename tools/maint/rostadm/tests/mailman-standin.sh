#!/bin/sh
# Stand-in for the list manager's command tools in the test sandbox,
# installed under each tool's name in MAILMAN_ROOT_D/bin. Each call logs its
# name, arguments, standard input (or "closed") and LISTPWD to
# $HALVO_SANDBOX_STATE/mailman-tools.log, then answers as the tool does:
# lists are directories MAILMAN_VAR_D/lists/<name> holding members,
# password and urlhost files, and the host (DEFAULT_EMAIL_HOST) that newlist
# read from mm_cfg.py when it made the list. A file /tmp/standin-fail-<tool>
# makes the tool fail; while /tmp/standin-wait-newlist exists, newlist makes
# /tmp/standin-in-newlist-<list> and waits until it is gone before it reads
# the host and makes the list.
tool=$(basename "$0")
lists=/var/lib/mailman/lists
log="$HALVO_SANDBOX_STATE/mailman-tools.log"
if [ -e /proc/$$/fd/0 ]; then input=$(cat | tr '\n' '|'); else input=closed; fi
{
  printf '%s' "$tool"
  for word in "$@"; do printf ' [%s]' "$word"; done
  printf ' stdin=%s LISTPWD=%s\n' "$input" "${LISTPWD-unset}"
} >> "$log"
[ -e "/tmp/standin-fail-$tool" ] && { echo "$tool: failed as asked" >&2; exit 1; }
eval "list=\${$#}"
case "$tool" in
  config_list) [ -d "$lists/$list" ] ;;
  newlist)
    cp /usr/lib/mailman/Mailman/mm_cfg.py "$HALVO_SANDBOX_STATE/mm_cfg.during-newlist"
    [ "$1" = -q ] && shift
    [ -d "$lists/$1" ] && { echo "List already exists: $1" >&2; exit 1; }
    if [ -e /tmp/standin-wait-newlist ]; then
      : > "/tmp/standin-in-newlist-$1"
      while [ -e /tmp/standin-wait-newlist ]; do sleep 0.01; done
    fi
    host=$(sed -n "s/^DEFAULT_EMAIL_HOST *= *'\(.*\)'\$/\1/p" /usr/lib/mailman/Mailman/mm_cfg.py)
    mkdir -p "$lists/$1" && chmod 02775 "$lists/$1" && : > "$lists/$1/members" &&
      printf '%s\n' "$host" > "$lists/$1/host" ;;
  rmlist) [ -d "$lists/$list" ] || { echo "No such list: $list" >&2; exit 1; }; rm -rf "$lists/$list" ;;
  change_pw) [ -d "$lists/$2" ] || exit 1; printf '%s\n' "$4" > "$lists/$2/password" ;;
  add_members)
    [ -d "$lists/$list" ] || exit 1
    printf '%s' "$input" | tr '|' '\n' | grep -v '^$' >> "$lists/$list/members" ;;
  remove_members)
    [ -d "$lists/$list" ] || exit 1
    for address in $(printf '%s' "$input" | tr '|' ' '); do
      grep -vxF "$address" "$lists/$list/members" > "$lists/$list/members.new"
      mv "$lists/$list/members.new" "$lists/$list/members"
    done ;;
  list_members) [ -d "$lists/$list" ] || exit 1; cat "$lists/$list/members" ;;
  withlist) [ -d "$lists/$4" ] || { echo "no list $4" >&2; exit 1; }; printf "%s\n" "${5#--urlhost=}" > "$lists/$4/urlhost" ;;
  chkconfig) ;;
  *) echo "unknown stand-in $tool" >&2; exit 2 ;;
esac
