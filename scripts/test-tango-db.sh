#!/usr/bin/env bash
# The Tango device server with the real Tango database, once: installs
# MariaDB, tango-db and tango-accesscontrol when missing (root), starts
# MariaDB when it is not running, the database server and the access
# control server on free loopback ports, registers the server instances and
# their devices with tango_admin, gives one device an access list, runs
# tests/server/database_test.py with the real Python client, and then
# removes the registrations, the access list and the access control
# service and stops what it started.
# Usage: scripts/test-tango-db.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
[ "${dir#/}" = "$dir" ] && dir="$here/$dir"
server="$dir/server/t55t65-tango"
python=/usr/bin/python3
# The names are this run's own: what a run killed before its cleanup left
# registered, or any other user of the database, is not reached by this one.
run=$$
instance=dbtest$run
devices=t55test$run/axis/1,t55test$run/axis/2
# The access control test's server and device; its writer is this user, and
# a client of another user (the reader) may only read.
acl_instance=dbacl$run
acl_family=t55acl$run
acl_device=$acl_family/axis/1
writer=$(id -un)
reader=nobody
ac_device=sys/access_control/1
ac_service=AccessControl/tango:$ac_device
[ -x "$server" ] || { echo "test-tango-db: no $server; build it first" >&2; exit 1; }

# shellcheck source=scripts/lib/tango_db.sh
. "$here/scripts/lib/tango_db.sh"

# One run at a time on this machine: runs share MariaDB's tango database
# and the control system's Services property, which switches the access
# control on for every client of that database.
exec 9>/tmp/t55t65-test-tango-db.lock
if ! flock -w 600 9; then
  echo "test-tango-db: another run held the lock for 10 minutes" >&2
  exit 1
fi
work=$(mktemp -d)
database_pid=
access_pid=
registered=0
acl_registered=0
ac_registered=0
ac_rules=0
ac_address_added=0
ac_service_added=0
sql() { "${tango_db_sudo[@]}" mariadb --protocol=socket tango -N -e "$1"; }
cleanup() {
  set +e
  if [ "$ac_service_added" = 1 ]; then
    TANGO_HOST=$tango_host services_without "$ac_service" >/dev/null
  fi
  if [ "$ac_rules" = 1 ]; then
    sql "DELETE FROM access_device WHERE device IN ('$acl_device', '$acl_family/*/*');"
  fi
  if [ "$ac_address_added" = 1 ]; then
    sql "DELETE FROM access_address WHERE user='$writer' AND address='*.*.*.*';"
  fi
  if [ -n "$access_pid" ]; then
    kill -TERM "$access_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$access_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$access_pid" 2>/dev/null
    wait "$access_pid" 2>/dev/null
  fi
  if [ "$ac_registered" = 1 ]; then
    TANGO_HOST=$tango_host tango_admin --delete-server TangoAccessControl/1 --with-properties
  fi
  if [ "$acl_registered" = 1 ]; then
    TANGO_HOST=$tango_host tango_admin --delete-server "t55t65-tango/$acl_instance" --with-properties
  fi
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
# Tango's access control; it needs tango-db, and with it the answers above.
tango_db_installed tango-accesscontrol || tango_db_apt_install tango-accesscontrol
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
tango_admin --add-server "t55t65-tango/$instance" T55T65Axis "$devices"
registered=1
axis1=${devices%,*}
axis2=${devices#*,}
tango_admin --add-property "$axis1" Bus simulate
tango_admin --add-property "$axis1" Axis 1
tango_admin --add-property "$axis2" Bus simulate
tango_admin --add-property "$axis2" Axis 2
tango_admin --add-property "$axis2" Step_per_unit 4

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The control system's free property Services without `$1`, or with it
# added (`$2` = add); SUPER_TANGO: this tool itself is not subject to the
# access control it switches.
services_edit() {
  SUPER_TANGO=true "$python" - "$@" <<'PY'
import sys
import tango
db = tango.Database()
entry, add = sys.argv[1], len(sys.argv) > 2
services = [s for s in db.get_property("CtrlSystem", ["Services"])["Services"] if s != entry]
if add:
    services.append(entry)
if services:
    db.put_property("CtrlSystem", {"Services": services})
else:
    db.delete_property("CtrlSystem", ["Services"])
PY
}
services_without() { services_edit "$1"; }

echo "== Tango access control: $writer may move $acl_device, $reader may read it"
tango_admin --delete-server "t55t65-tango/$acl_instance" --with-properties >/dev/null 2>&1 || true
tango_admin --add-server "t55t65-tango/$acl_instance" T55T65Axis "$acl_device"
acl_registered=1
tango_admin --add-property "$acl_device" Bus simulate
if ! tango_admin --check-device "$ac_device" >/dev/null 2>&1; then
  tango_admin --add-server TangoAccessControl/1 TangoAccessControl "$ac_device"
  ac_registered=1
fi
# The access lists are the database's tables access_device and
# access_address. The server's own AddDeviceForUser fails on MariaDB's
# strict mode (its rows leave out a column without a default), so the rows
# go in as it would write them.
ac_rules=1
sql "INSERT INTO access_device (user, device, rights, updated, accessed) VALUES
       ('*', '$acl_family/*/*', 'read', NOW(), NOW()),
       ('$writer', '$acl_device', 'write', NOW(), NOW());"
# A user in the lists is taken from the addresses listed for them alone (a
# client tells the access control its host's addresses, not loopback): the
# writer from any.
if [ -z "$(sql "SELECT 1 FROM access_address WHERE user='$writer' AND address='*.*.*.*';")" ]; then
  ac_address_added=1
  sql "INSERT INTO access_address (user, address, netmask, updated, accessed) VALUES
         ('$writer', '*.*.*.*', 'FF.FF.FF.FF', NOW(), NOW());"
fi
ac_port=$(free_port)
env -i PATH="$PATH" HOME="$work" TANGO_HOST="$tango_host" SUPER_TANGO=true MYSQL_USER="$db_user" \
  MYSQL_PASSWORD="$db_password" /usr/lib/tango/TangoAccessControl 1 \
  -ORBendPoint "giop:tcp:127.0.0.1:$ac_port" >"$work/accesscontrol.log" 2>&1 &
access_pid=$!
if ! SUPER_TANGO=true tango_admin --ping-device "$ac_device" 20 >/dev/null; then
  cat "$work/accesscontrol.log" >&2
  echo "test-tango-db: the access control server did not answer" >&2
  exit 1
fi
services_edit "$ac_service" add
ac_service_added=1

T55_TANGO_SERVER="$server" T55_TANGO_HOST="$tango_host" T55_TANGO_INSTANCE="$instance" \
  T55_TANGO_DEVICES="$devices" T55_TANGO_ACL_INSTANCE="$acl_instance" T55_TANGO_ACL_DEVICE="$acl_device" \
  T55_TANGO_ACL_READER="$reader" \
  PYTHONDONTWRITEBYTECODE=1 "$python" "$here/tests/server/database_test.py"
