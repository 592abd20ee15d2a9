#!/usr/bin/env bash
# Starts a throw-away MariaDB server on 127.0.0.1 for the connection test and exports
# CRVP_TEST_MYSQL_HOST/PORT/USER/PASSWORD/DATABASE. Sourced by test.sh (which runs with
# "set -euo pipefail"), so nothing here may end the calling shell.
#
# CRVP_TEST_MYSQL_BUFFER_POOL sets InnoDB's buffer pool (16M for the tests; the benchmarks want
# an office server's, say 256M, or every scan of 100,000 contacts reads the disk).
#
# The server lives in a temporary data folder with its own socket, listens on 127.0.0.1 only, on
# a port nobody else uses, and is stopped and removed by stop_test_mariadb. When it cannot be
# started the variables are exported all the same: the connection test then fails with the
# reason (CRVP_TEST_MYSQL_ERROR) instead of skipping quietly.

_crvp_mariadb_dir=""
_crvp_mariadb_pid=""

# True when some socket already listens on the port (IPv4 or IPv6); reads /proc so that it needs
# no extra tool.
_crvp_port_in_use() {
  local hex
  hex=$(printf '%04X' "$1")
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }'
}

_crvp_free_port() {
  local port i
  for i in $(seq 1 50); do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    if ! _crvp_port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

_crvp_mariadb_fail() {
  export CRVP_TEST_MYSQL_ERROR="$1"
  echo "*** test MariaDB: $1" >&2
  local f
  for f in server.out error.log; do
    if [ -n "$_crvp_mariadb_dir" ] && [ -s "$_crvp_mariadb_dir/$f" ]; then
      echo "*** last lines of $f:" >&2
      tail -n 20 "$_crvp_mariadb_dir/$f" >&2 || true
    fi
  done
  echo "*** the connection test will fail." >&2
  _crvp_mariadb_kill
  return 0
}

_crvp_mariadb_kill() {
  local i
  if [ -n "$_crvp_mariadb_pid" ] && kill -0 "$_crvp_mariadb_pid" 2>/dev/null; then
    kill -TERM "$_crvp_mariadb_pid" 2>/dev/null || true
    for i in $(seq 1 100); do
      kill -0 "$_crvp_mariadb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$_crvp_mariadb_pid" 2>/dev/null; then
      kill -KILL "$_crvp_mariadb_pid" 2>/dev/null || true
    fi
    wait "$_crvp_mariadb_pid" 2>/dev/null || true
  fi
  _crvp_mariadb_pid=""
}

start_test_mariadb() {
  local mariadbd install_db client user_opt port attempt i
  export CRVP_TEST_MYSQL_HOST=127.0.0.1
  export CRVP_TEST_MYSQL_USER=crvp_test
  export CRVP_TEST_MYSQL_DATABASE=crvp_test
  CRVP_TEST_MYSQL_PASSWORD="Pw-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  export CRVP_TEST_MYSQL_PASSWORD
  export CRVP_TEST_MYSQL_PORT=1
  unset CRVP_TEST_MYSQL_ERROR

  mariadbd=$(command -v mariadbd || command -v mysqld || echo /usr/sbin/mariadbd)
  install_db=$(command -v mariadb-install-db || command -v mysql_install_db || true)
  client=$(command -v mariadb || command -v mysql || true)
  if [ ! -x "$mariadbd" ] || [ -z "$install_db" ] || [ -z "$client" ]; then
    _crvp_mariadb_fail "MariaDB server or client not installed (packages mariadb-server, mariadb-client)"
    return 0
  fi

  # The server's socket path must stay short (at most 107 bytes): a long TMPDIR is not used.
  local base=${TMPDIR:-/tmp}
  if [ ${#base} -gt 60 ] || [ ! -d "$base" ]; then base=/tmp; fi
  _crvp_mariadb_dir=$(mktemp -d "$base/crvp-mariadb.XXXXXX")
  user_opt=()
  if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi

  if ! "$install_db" --no-defaults --datadir="$_crvp_mariadb_dir/data" "${user_opt[@]}" \
      --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
      >"$_crvp_mariadb_dir/install.log" 2>&1; then
    cat "$_crvp_mariadb_dir/install.log" >&2
    _crvp_mariadb_fail "mariadb-install-db failed"
    return 0
  fi

  # The account and the database are made by the server itself at start, so no client needs
  # administrator rights. Suites that run in parallel make and drop databases of their own,
  # named crvp_test_*.
  cat >"$_crvp_mariadb_dir/init.sql" <<SQL
CREATE DATABASE IF NOT EXISTS \`$CRVP_TEST_MYSQL_DATABASE\`;
CREATE USER IF NOT EXISTS '$CRVP_TEST_MYSQL_USER'@'127.0.0.1' IDENTIFIED BY '$CRVP_TEST_MYSQL_PASSWORD';
CREATE USER IF NOT EXISTS '$CRVP_TEST_MYSQL_USER'@'localhost' IDENTIFIED BY '$CRVP_TEST_MYSQL_PASSWORD';
GRANT ALL ON \`$CRVP_TEST_MYSQL_DATABASE\`.* TO '$CRVP_TEST_MYSQL_USER'@'127.0.0.1';
GRANT ALL ON \`$CRVP_TEST_MYSQL_DATABASE\`.* TO '$CRVP_TEST_MYSQL_USER'@'localhost';
GRANT ALL ON \`crvp\\_test\\_%\`.* TO '$CRVP_TEST_MYSQL_USER'@'127.0.0.1';
GRANT ALL ON \`crvp\\_test\\_%\`.* TO '$CRVP_TEST_MYSQL_USER'@'localhost';
SQL
  chmod 600 "$_crvp_mariadb_dir/init.sql"

  # Another program may take the chosen port between the check and the bind: try again with a
  # new one.
  for attempt in 1 2 3; do
    if ! port=$(_crvp_free_port); then
      _crvp_mariadb_fail "no free TCP port found"
      return 0
    fi
    : >"$_crvp_mariadb_dir/error.log"
    "$mariadbd" --no-defaults "${user_opt[@]}" \
      --datadir="$_crvp_mariadb_dir/data" \
      --socket="$_crvp_mariadb_dir/mysqld.sock" \
      --pid-file="$_crvp_mariadb_dir/mysqld.pid" \
      --log-error="$_crvp_mariadb_dir/error.log" \
      --bind-address=127.0.0.1 --port="$port" \
      --init-file="$_crvp_mariadb_dir/init.sql" \
      --skip-name-resolve --skip-log-bin \
      --innodb-buffer-pool-size="${CRVP_TEST_MYSQL_BUFFER_POOL:-16M}" --innodb-log-file-size=8M \
      </dev/null >"$_crvp_mariadb_dir/server.out" 2>&1 &
    _crvp_mariadb_pid=$!
    # Wait until the test account can log in over TCP, at most 60 seconds.
    for i in $(seq 1 300); do
      if ! kill -0 "$_crvp_mariadb_pid" 2>/dev/null; then
        break
      fi
      if "$client" --no-defaults --protocol=TCP -h 127.0.0.1 -P "$port" \
          -u "$CRVP_TEST_MYSQL_USER" "-p$CRVP_TEST_MYSQL_PASSWORD" \
          -e 'SELECT 1' "$CRVP_TEST_MYSQL_DATABASE" >/dev/null 2>&1; then
        export CRVP_TEST_MYSQL_PORT="$port"
        echo "test MariaDB ready on 127.0.0.1:$port (pid $_crvp_mariadb_pid)"
        return 0
      fi
      sleep 0.2
    done
    if kill -0 "$_crvp_mariadb_pid" 2>/dev/null; then
      _crvp_mariadb_fail "server did not accept connections within 60 seconds"
      return 0
    fi
    wait "$_crvp_mariadb_pid" 2>/dev/null || true
    _crvp_mariadb_pid=""
    if ! cat "$_crvp_mariadb_dir/error.log" "$_crvp_mariadb_dir/server.out" 2>/dev/null |
        grep -qi "bind on tcp/ip port\|address already in use"; then
      break
    fi
  done
  _crvp_mariadb_fail "server did not start"
  return 0
}

stop_test_mariadb() {
  _crvp_mariadb_kill
  if [ -n "$_crvp_mariadb_dir" ] && [ -d "$_crvp_mariadb_dir" ]; then
    rm -rf "$_crvp_mariadb_dir"
  fi
  _crvp_mariadb_dir=""
  return 0
}
