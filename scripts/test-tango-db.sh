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

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
apt_install() {
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "$@"
}
mariadb_up() { "${sudo[@]}" mariadb-admin --protocol=socket ping >/dev/null 2>&1; }

work=$(mktemp -d)
started_mariadb=0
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
  if [ "$started_mariadb" = 1 ]; then "${sudo[@]}" service mariadb stop >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT

# MariaDB first: tango-db's installation creates its schema in it.
installed mariadb-server || apt_install mariadb-server
if ! mariadb_up; then
  "${sudo[@]}" service mariadb start >/dev/null
  started_mariadb=1
fi
if ! installed tango-db; then
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  "${sudo[@]}" debconf-set-selections <<SEED
tango-common tango-common/tango-host string 127.0.0.1:10000
tango-db tango-db/dbconfig-install boolean true
tango-db tango-db/mysql/method select Unix socket
tango-db tango-db/mysql/admin-user string root
tango-db tango-db/mysql/app-pass password $password
tango-db tango-db/app-password-confirm password $password
SEED
  apt_install tango-db
fi
# The database account that dbconfig made for tango-db.
conf=/etc/dbconfig-common/tango-db.conf
db_user=$("${sudo[@]}" sed -n "s/^dbc_dbuser='\(.*\)'$/\1/p" "$conf")
db_password=$("${sudo[@]}" sed -n "s/^dbc_dbpass='\(.*\)'$/\1/p" "$conf")
[ -n "$db_user" ] || { echo "test-tango-db: no database user in $conf" >&2; exit 1; }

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
tango_admin --add-property t55test/axis/1 Bus simulate
tango_admin --add-property t55test/axis/1 Axis 1
tango_admin --add-property t55test/axis/2 Bus simulate
tango_admin --add-property t55test/axis/2 Axis 2
tango_admin --add-property t55test/axis/2 Step_per_unit 4

T55_TANGO_SERVER="$server" T55_TANGO_HOST="$tango_host" T55_TANGO_INSTANCE="$instance" \
  PYTHONDONTWRITEBYTECODE=1 "$python" "$here/tests/server/database_test.py"
