#!/usr/bin/env bash
# The Tango device server with the real Tango database, once: installs
# MariaDB and tango-db when missing (root), starts MariaDB when it is not
# running and the database server on a free loopback port, registers the
# server instance and its devices with tango_admin, runs
# tests/server/database_test.py with the real Python client, and then
# removes the registration and stops what it started.
# Usage: scripts/test-tango-db.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
[ "${dir#/}" = "$dir" ] && dir="$here/$dir"
server="$dir/server/t55t65-tango"
python=/usr/bin/python3
instance=dbtest
[ -x "$server" ] || { echo "test-tango-db: no $server; build it first" >&2; exit 1; }

# shellcheck source=scripts/lib/tango_db.sh
. "$here/scripts/lib/tango_db.sh"

work=$(mktemp -d)
database_pid=
registered=0
cleanup() {
  set +e
  if [ "$registered" = 1 ]; then
    TANGO_HOST=$tango_host tango_admin --delete-server "t55t65-tango/$instance" --with-properties
  fi
  if [ -n "$database_pid" ]; then
    kill -TERM "$database_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$database_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$database_pid" 2>/dev/null
    wait "$database_pid" 2>/dev/null
  fi
  # This machine does not start services for packages: MariaDB runs only
  # while this test needs it, unless it ran before.
  if [ "$tango_db_started_mariadb" = 1 ]; then
    "${tango_db_sudo[@]}" service mariadb stop >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# MariaDB and tango-db, as scripts/tango-db-setup.sh sets them up; the
# database server itself runs here on a port of its own.
tango_db_install 127.0.0.1:10000
tango_db_account || exit 1
db_user=$tango_db_user
db_password=$tango_db_password

port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
tango_host=127.0.0.1:$port
echo "== Tango database on $tango_host"
env -i PATH="$PATH" HOME="$work" TANGO_HOST="$tango_host" MYSQL_USER="$db_user" \
  MYSQL_PASSWORD="$db_password" /usr/lib/tango/DataBaseds 2 -ORBendPoint "giop:tcp:127.0.0.1:$port" \
  >"$work/databaseds.log" 2>&1 &
database_pid=$!
export TANGO_HOST=$tango_host
if ! tango_admin --ping-database 20 >/dev/null; then
  cat "$work/databaseds.log" >&2
  echo "test-tango-db: the database server did not answer" >&2
  exit 1
fi

echo "== t55t65-tango/$instance registered with tango_admin"
tango_admin --delete-server "t55t65-tango/$instance" --with-properties >/dev/null 2>&1 || true
tango_admin --add-server "t55t65-tango/$instance" T55T65Axis t55test/axis/1,t55test/axis/2
registered=1
tango_admin --add-property t55test/axis/1 Axis 1
tango_admin --add-property t55test/axis/2 Axis 2
tango_admin --add-property t55test/axis/2 Step_per_unit 4

T55_TANGO_SERVER="$server" T55_TANGO_HOST="$tango_host" T55_TANGO_INSTANCE="$instance" \
  PYTHONDONTWRITEBYTECODE=1 "$python" "$here/tests/server/database_test.py"
