#!/usr/bin/env bash
# Sets up the Tango database on this machine, the steps of "Setting up the
# Tango database" in docs/tango.md: MariaDB, Debian's tango-db (whose
# installation creates the database's schema and the account the database
# server uses) and tango_admin, then starts the database server as the
# tango-db service and waits until it answers. What is there already is left
# as it is, so it is safe to run again. Uses sudo unless run as root.
# Usage: scripts/tango-db-setup.sh [HOST:PORT]
#   HOST:PORT is the TANGO_HOST written to /etc/tangorc when tango-common is
#   installed here (default: this machine's name, port 10000).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tango_host=${1:-$(hostname -f 2>/dev/null || hostname):10000}
case $tango_host in
  *[!A-Za-z0-9.:-]* | :* | *: | *:*[!0-9]*) echo "tango-db-setup: '$tango_host' is not HOST:PORT" >&2; exit 2 ;;
  *:*) ;;
  *) echo "tango-db-setup: '$tango_host' is not HOST:PORT" >&2; exit 2 ;;
esac
# shellcheck source=scripts/lib/tango_db.sh
. "$here/scripts/lib/tango_db.sh"

echo "== MariaDB, tango-db and tango_admin"
tango_db_install "$tango_host"
tango_db_installed libtango-tools || tango_db_apt_install libtango-tools
tango_db_account

# Every Tango program of this machine finds the database by /etc/tangorc; a
# tango-common that was installed before keeps its own answer.
configured=$(sed -n 's/^ *TANGO_HOST=//p' /etc/tangorc)
[ -n "$configured" ] || { echo "tango-db-setup: /etc/tangorc names no TANGO_HOST" >&2; exit 1; }
if [ "$configured" != "$tango_host" ]; then
  echo "tango-db-setup: /etc/tangorc keeps TANGO_HOST=$configured" \
    "(sudo dpkg-reconfigure tango-common changes it)"
fi

echo "== the database server (service tango-db) for TANGO_HOST=$configured"
"${tango_db_sudo[@]}" service tango-db start || true
if ! TANGO_HOST=$configured tango_admin --ping-database 30 >/dev/null; then
  echo "tango-db-setup: the database server does not answer at $configured" >&2
  exit 1
fi
echo "tango-db-setup: the Tango database answers at $configured (database user $tango_db_user)"
echo "Next: export TANGO_HOST=$configured and register the server (docs/tango.md)."
