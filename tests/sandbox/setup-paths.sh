# Sourced by tests/sandbox/run inside the private namespaces: lays out the
# fixed paths of the mail back end on the private overlays.

# Users and groups of the mail back end (postfix and crontab come with their
# packages).
# (groupadd -f: an existing group is no failure.)
groupadd -f -r popuser
getent passwd popuser >/dev/null ||
  useradd -r -g popuser -d /var/qmail/mailnames -s /usr/sbin/nologin popuser
groupadd -f -r nofiles
groupadd -f -r mailman
getent passwd mailman >/dev/null ||
  useradd -r -g mailman -d /var/lib/mailman -s /usr/sbin/nologin mailman

# Postfix: the package leaves no main.cf; seed Debian's. The postfix command
# waits until main.cf is more than a second old (it wants a change to be
# complete before it reads it), so the seeded file is dated back: without
# that, the first postfix command inside would wait up to two seconds.
if [ ! -e /etc/postfix/main.cf ]; then
  cp /usr/share/postfix/main.cf.debian /etc/postfix/main.cf
  printf "myhostname = sandbox.halvo.test\n" >> /etc/postfix/main.cf
  touch -d '-10 seconds' /etc/postfix/main.cf
fi
mkdir -p -m 755 /var/spool/postfix/halvo /var/spool/postfix/halvo-pop

# Locks: /var/lock is a link to /run/lock on Debian; make it a private
# directory of its own.
rm -f /var/lock
mkdir -p -m 700 /var/lock/files

# Panel configuration with Debian's values.
mkdir -p -m 755 /etc/oxa
cat > /etc/oxa/oxa.conf <<'CONF'
# Panel configuration of the test sandbox
HALVO_MAILNAMES_D	/var/qmail/mailnames
PRODUCT_ROOT_D		/usr/local/oxa
HTTPD_SERVICE		apache2
HTTPD_VHOSTS_D		/var/www/vhosts
MYSQL_SOCKET		/run/mysqld/mysqld.sock
MAILMAN_VAR_D		/var/lib/mailman
MAILMAN_ROOT_D		/usr/lib/mailman
CONF
chmod 644 /etc/oxa/oxa.conf
# The password of the panel database user admin (first line).
printf 'sandbox-admin-secret\n' > /etc/oxa/.oxa.shadow
chmod 600 /etc/oxa/.oxa.shadow

# Product root, mail root, state of the panel.
mkdir -p -m 755 /usr/local/oxa/admin/sbin /usr/local/oxa/admin/bin /usr/local/oxa/var /usr/local/oxa/tmp
mkdir -p -m 755 /var/qmail/mailnames
chown popuser:popuser /var/qmail/mailnames
mkdir -p -m 755 /var/lib/halvo/mail/auth /var/lib/halvo/mail/handlers
mkdir -p -m 755 /usr/lib/halvo-9.0/movehooks
mkdir -p -m 755 /etc/courier-imap /etc/domainkeys /etc/oxa-spf /etc/sysconfig
mkdir -p -m 755 /var/www/vhosts
if [ ! -d /var/spool/cron/crontabs ]; then
  mkdir -p /var/spool/cron/crontabs
  chgrp crontab /var/spool/cron/crontabs 2>/dev/null || true
  chmod 1730 /var/spool/cron/crontabs
fi

# Init scripts of services that do not exist here: stand-ins that log each
# call to $HALVO_SANDBOX_STATE/initd.log and keep a running/stopped state, so
# that start, stop, restart and status behave like a real script. The real
# /etc/init.d/postfix stays as it is.
mkdir -p "$HALVO_SANDBOX_STATE/services"
stand_ins=()
for service in kx-remote courier-imapd courier-imaps courier-pop3d courier-pop3s \
               courier-authdaemon mailman tomcat5 apache2 httpd; do
  [ -e "/etc/init.d/$service" ] && continue
  stand_ins+=("/etc/init.d/$service")
  # Written by the shell itself (no program started per script): the
  # sandbox starts often.
  while IFS= read -r line; do printf '%s\n' "$line"; done > "/etc/init.d/$service" <<SCRIPT
#!/bin/sh
# Stand-in init script of the test sandbox.
state="$HALVO_SANDBOX_STATE/services/$service"
echo "$service \$*" >> "$HALVO_SANDBOX_STATE/initd.log"
case "\$1" in
  start) : > "\$state" ;;
  stop) rm -f "\$state" ;;
  restart|reload|graceful|force-reload) : > "\$state" ;;
  status) [ -e "\$state" ] && { echo "$service is running"; exit 0; }
          echo "$service is stopped"; exit 3 ;;
  *) echo "Usage: \$0 {start|stop|restart|reload|status}" >&2; exit 2 ;;
esac
exit 0
SCRIPT
done
[ ${#stand_ins[@]} -eq 0 ] || chmod 755 "${stand_ins[@]}"

# The panel's IPC clean-up script, run before the web server starts: a
# stand-in that logs its call to the same log.
mkdir -p -m 755 /usr/local/oxa/bin
if [ ! -e /usr/local/oxa/bin/ipcsweep.sh ]; then
  cat > /usr/local/oxa/bin/ipcsweep.sh <<SCRIPT
#!/bin/sh
# Stand-in of the test sandbox.
echo "ipcsweep.sh \$*" >> "$HALVO_SANDBOX_STATE/initd.log"
exit 0
SCRIPT
  chmod 755 /usr/local/oxa/bin/ipcsweep.sh
fi
