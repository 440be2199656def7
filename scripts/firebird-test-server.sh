#!/usr/bin/env bash
# Starts and stops a private Firebird 3 server for the database tests.
#
#   firebird-test-server.sh start [STATE_DIR]   start the server, create user and database
#   firebird-test-server.sh stop  [STATE_DIR]   stop the server started there, remove its files
#   firebird-test-server.sh env   [STATE_DIR]   print the connection details (shell syntax)
#   firebird-test-server.sh pause [STATE_DIR]   stop the server, keeping its files
#   firebird-test-server.sh resume [STATE_DIR]  start a paused server again on the same port
#
# pause and resume let a test take the server away in the middle of a run and bring it back
# with the same database, user and password.
#
# STATE_DIR defaults to $ORVO_FB_STATE or ./firebird-test. The server is the Debian package's
# /usr/sbin/firebird, run with its own root directory (firebird.conf, security database,
# lock and temporary directories) inside STATE_DIR, listening on 127.0.0.1 on a free port
# other than 3050, so a system-wide server, running or not, is never touched. The tests'
# user gets a fresh random password on every start. The connection details are written to
# STATE_DIR/server.env as KEY=VALUE lines:
#   ORVO_FB_HOST, ORVO_FB_PORT, ORVO_FB_PATH, ORVO_FB_USER, ORVO_FB_PASSWORD
# The server is stopped by the process id recorded at start, never by name.
set -euo pipefail

FB_SERVER=${FB_SERVER:-/usr/sbin/firebird}
FB_ISQL=${FB_ISQL:-$(command -v isql-fb || command -v isql || true)}
FB_LIBDIR=${FB_LIBDIR:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SCHEMA=${ORVO_SCHEMA:-$SCRIPT_DIR/../orvo/config/sql/orvo_schema.sql}
TEST_USER=ORVOTEST

die() { echo "firebird-test-server: $*" >&2; exit 1; }

cmd=${1:-}
STATE=${2:-${ORVO_FB_STATE:-$PWD/firebird-test}}

free_port() {
  python3 - <<'EOF'
import socket
while True:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    if port != 3050:
        print(port)
        break
EOF
}

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

stop_server() {
  local pidfile=$STATE/server.pid
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  # Only the server recorded here: a recycled process id of another program is left alone.
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
     [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$FB_SERVER")" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$pidfile"
}

# Runs isql in embedded mode against the private root directory.
isql_embedded() {
  FIREBIRD=$STATE/root FIREBIRD_LOCK=$STATE/lock FIREBIRD_TMP=$STATE/tmp \
    timeout 60 "$FB_ISQL" -q "$@"
}

# Runs the server on the root directory in STATE and waits until it listens on port $1.
launch_server() {
  local port=$1
  FIREBIRD=$STATE/root FIREBIRD_LOCK=$STATE/lock FIREBIRD_TMP=$STATE/tmp \
    setsid "$FB_SERVER" >>"$STATE/server.log" 2>&1 </dev/null &
  echo $! >"$STATE/server.pid"

  local ok=0
  for _ in $(seq 1 300); do
    if port_open "$port"; then ok=1; break; fi
    kill -0 "$(cat "$STATE/server.pid")" 2>/dev/null || break
    sleep 0.1
  done
  if [ $ok -ne 1 ]; then
    cat "$STATE/server.log" >&2 || true
    stop_server
    die "server did not start on 127.0.0.1:$port"
  fi
}

start() {
  [ -x "$FB_SERVER" ] || die "server $FB_SERVER not found (install firebird3.0-server)"
  [ -n "$FB_ISQL" ] || die "isql not found (install firebird3.0-utils)"
  [ -f "$FB_LIBDIR/intl/libfbintl.so" ] || die "$FB_LIBDIR/intl/libfbintl.so not found"
  [ -f "$SCHEMA" ] || die "schema script $SCHEMA not found"

  # A server left over from an earlier run in the same place is stopped first.
  stop_server
  rm -rf "$STATE"
  mkdir -p "$STATE/root/intl" "$STATE/lock" "$STATE/tmp" "$STATE/data"
  chmod 700 "$STATE"

  local root=$STATE/root port password
  port=$(free_port)
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')

  cat >"$root/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $STATE/data/security3.fdb
UdfAccess = None
ExternalFileAccess = None
AuthServer = Srp
UserManager = Srp
WireCrypt = Enabled
EOF
  cat >"$root/databases.conf" <<EOF
security.db = $STATE/data/security3.fdb
{
  RemoteAccess = false
}
EOF
  cp "$FB_LIBDIR/plugins.conf" "$root/plugins.conf"
  cp "$FB_LIBDIR/firebird.msg" "$root/firebird.msg"
  # The character set module must lie in the root's own intl directory; a symbolic link to
  # the package's directory is not accepted by the engine.
  cp "$FB_LIBDIR/intl/libfbintl.so" "$FB_LIBDIR/intl/fbintl.conf" "$root/intl/"

  # Security database and the tests' user, then the tests' database with the schema.
  isql_embedded -user SYSDBA >"$STATE/setup.log" 2>&1 <<EOF || { cat "$STATE/setup.log" >&2; die "cannot create the security database"; }
create database '$STATE/data/security3.fdb';
create user $TEST_USER password '$password' using plugin Srp;
commit;
EOF
  isql_embedded -user "$TEST_USER" >>"$STATE/setup.log" 2>&1 <<EOF || { cat "$STATE/setup.log" >&2; die "cannot create the test database"; }
set bail on;
create database '$STATE/data/orvo.fdb' default character set WIN1250;
input '$SCHEMA';
commit;
EOF
  if grep -q 'Statement failed' "$STATE/setup.log"; then
    cat "$STATE/setup.log" >&2
    die "database set-up failed"
  fi

  launch_server "$port"

  # One remote query proves that the user, the password and the database work.
  local probe
  probe=$(timeout 60 "$FB_ISQL" -q 2>&1 <<EOF
connect '127.0.0.1/$port:$STATE/data/orvo.fdb' user '$TEST_USER' password '$password';
select 'probe-' || count(*) from rdb\$database;
EOF
) || true
  if ! grep -q 'probe-1' <<<"$probe"; then
    echo "$probe" >&2
    stop_server
    die "remote connection to the test database failed"
  fi

  umask 077
  cat >"$STATE/server.env" <<EOF
ORVO_FB_HOST=127.0.0.1
ORVO_FB_PORT=$port
ORVO_FB_PATH=$STATE/data/orvo.fdb
ORVO_FB_USER=$TEST_USER
ORVO_FB_PASSWORD=$password
EOF
  echo "firebird-test-server: running on 127.0.0.1:$port (pid $(cat "$STATE/server.pid"))"
}

case "$cmd" in
  start) start ;;
  stop)
    stop_server
    rm -rf "$STATE"
    echo "firebird-test-server: stopped"
    ;;
  pause)
    [ -f "$STATE/server.env" ] || die "no server running in $STATE"
    stop_server
    echo "firebird-test-server: paused"
    ;;
  resume)
    [ -f "$STATE/server.env" ] || die "no server set up in $STATE"
    [ -f "$STATE/server.pid" ] && die "the server in $STATE is running"
    launch_server "$(sed -n 's/^ORVO_FB_PORT=//p' "$STATE/server.env")"
    echo "firebird-test-server: resumed"
    ;;
  env)
    [ -f "$STATE/server.env" ] || die "no server running in $STATE"
    sed 's/^/export /' "$STATE/server.env"
    ;;
  *)
    echo "usage: $0 start|stop|pause|resume|env [STATE_DIR]" >&2
    exit 2
    ;;
esac
