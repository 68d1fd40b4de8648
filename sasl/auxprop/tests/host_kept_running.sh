#!/bin/sh
# usage: host_kept_running.sh PLUGIN
# The plug-in runs inside the SASL server (Postfix's smtpd), which it must
# neither end nor unwind: it calls nothing that exits and throws nothing.
# The library's error routine, which ends the program, is not linked in.
symbols=$(nm -D --undefined-only "$1") || { echo "nm $1 failed" >&2; exit 1; }
found=$(printf '%s\n' "$symbols" | awk '{ sub(/@.*/, "", $2); print $2 }' |
        grep -xE 'exit|_exit|_Exit|quick_exit|__cxa_throw|__cxa_rethrow|_Unwind_RaiseException')
if [ -n "$found" ]; then
  echo "the plug-in calls what ends or unwinds its host:" >&2
  echo "$found" >&2
  exit 1
fi
