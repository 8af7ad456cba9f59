# shellcheck shell=bash
# The Tango database on this machine: MariaDB, and Debian's tango-db, whose
# installation creates the database's schema in MariaDB through dbconfig.
# Source this file; it uses sudo unless run as root.
# tango_db_install HOST:PORT   installs MariaDB when missing and starts it when
#                              it is not running (then sets
#                              tango_db_started_mariadb=1); installs tango-db
#                              with a random database password when missing,
#                              answering tango-common's question for
#                              /etc/tangorc with TANGO_HOST=HOST:PORT
# tango_db_account             sets tango_db_user and tango_db_password: the
#                              account that tango-db's installation made

tango_db_sudo=()
if [ "$(id -u)" -ne 0 ]; then tango_db_sudo=(sudo); fi
tango_db_started_mariadb=0

tango_db_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
tango_db_apt_install() {
  DEBIAN_FRONTEND=noninteractive "${tango_db_sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq --no-install-recommends "$@"
}
tango_db_mariadb_up() { "${tango_db_sudo[@]}" mariadb-admin --protocol=socket ping >/dev/null 2>&1; }

tango_db_install() {
  local tango_host=$1 password
  # MariaDB first: tango-db's installation creates its schema in it.
  tango_db_installed mariadb-server || tango_db_apt_install mariadb-server
  if ! tango_db_mariadb_up; then
    "${tango_db_sudo[@]}" service mariadb start >/dev/null
    # shellcheck disable=SC2034
    tango_db_started_mariadb=1
  fi
  tango_db_installed tango-db && return
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  "${tango_db_sudo[@]}" debconf-set-selections <<SEED
tango-common tango-common/tango-host string $tango_host
tango-db tango-db/dbconfig-install boolean true
tango-db tango-db/mysql/method select Unix socket
tango-db tango-db/mysql/admin-user string root
tango-db tango-db/mysql/app-pass password $password
tango-db tango-db/app-password-confirm password $password
SEED
  tango_db_apt_install tango-db
}

tango_db_account() {
  local conf=/etc/dbconfig-common/tango-db.conf
  tango_db_user=$("${tango_db_sudo[@]}" sed -n "s/^dbc_dbuser='\(.*\)'$/\1/p" "$conf")
  # shellcheck disable=SC2034
  tango_db_password=$("${tango_db_sudo[@]}" sed -n "s/^dbc_dbpass='\(.*\)'$/\1/p" "$conf")
  [ -n "$tango_db_user" ] || { echo "no database user in $conf" >&2; return 1; }
}
