#!/usr/bin/env bash
# Starts two throw-away CardDAV servers on 127.0.0.1 for the CardDAV suites and exports their
# addresses:
#   CRVP_TEST_RADICALE_URL, CRVP_TEST_RADICALE_USER, CRVP_TEST_RADICALE_PASSWORD
#     radicale with one htpasswd user (bcrypt) and a temporary storage folder, whose collections
#     are under CRVP_TEST_RADICALE_STORAGE (the benchmark writes many cards there directly);
#   CRVP_TEST_XANDIKOS_URL
#     xandikos with its default address book; its Debian version has no authentication.
# Sourced by test.sh (which runs with "set -euo pipefail"), so nothing here may end the calling
# shell. A server that cannot be started leaves CRVP_TEST_CARDDAV_ERROR set: the suites then fail
# with that reason instead of skipping quietly. stop_test_carddav stops both and removes their
# folders.

_crvp_carddav_dir=""
_crvp_radicale_pid=""
_crvp_xandikos_pid=""

_crvp_carddav_port_in_use() {
  local hex
  hex=$(printf '%04X' "$1")
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }'
}

_crvp_carddav_free_port() {
  local port i
  for i in $(seq 1 50); do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    if ! _crvp_carddav_port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

_crvp_carddav_fail() {
  export CRVP_TEST_CARDDAV_ERROR="${CRVP_TEST_CARDDAV_ERROR:+$CRVP_TEST_CARDDAV_ERROR; }$1"
  echo "*** test CardDAV servers: $1" >&2
  local f
  for f in "$@"; do
    if [ -n "$_crvp_carddav_dir" ] && [ -s "$_crvp_carddav_dir/$f" ]; then
      echo "*** last lines of $f:" >&2
      tail -n 20 "$_crvp_carddav_dir/$f" >&2 || true
    fi
  done
  return 0
}

# Waits until the port answers HTTP (any status), at most 30 seconds, while the process lives.
_crvp_carddav_wait() {
  local pid=$1 port=$2 i
  for i in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || return 1
    if /usr/bin/python3 - "$port" <<'PY' 2>/dev/null; then
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=2)
c.request("OPTIONS", "/")
c.getresponse()
PY
      return 0
    fi
    sleep 0.2
  done
  return 1
}

_crvp_carddav_kill() {
  local pid=$1 i
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  return 0
}

start_test_carddav() {
  local port attempt
  unset CRVP_TEST_CARDDAV_ERROR
  export CRVP_TEST_RADICALE_URL="" CRVP_TEST_XANDIKOS_URL=""
  export CRVP_TEST_RADICALE_USER=crvp
  CRVP_TEST_RADICALE_PASSWORD="Pw-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  export CRVP_TEST_RADICALE_PASSWORD
  local base=${TMPDIR:-/tmp}
  [ -d "$base" ] || base=/tmp
  _crvp_carddav_dir=$(mktemp -d "$base/crvp-carddav.XXXXXX")

  if [ ! -x /usr/bin/radicale ] || [ ! -x /usr/bin/htpasswd ]; then
    _crvp_carddav_fail "radicale or htpasswd not installed (packages radicale, apache2-utils)"
  else
    htpasswd -B -b -c "$_crvp_carddav_dir/users" "$CRVP_TEST_RADICALE_USER" \
      "$CRVP_TEST_RADICALE_PASSWORD" >/dev/null 2>&1
    for attempt in 1 2 3; do
      port=$(_crvp_carddav_free_port) || break
      cat >"$_crvp_carddav_dir/radicale.conf" <<CONF
[server]
hosts = 127.0.0.1:$port
max_content_length = 200000000
timeout = 60
[auth]
type = htpasswd
htpasswd_filename = $_crvp_carddav_dir/users
htpasswd_encryption = bcrypt
delay = 0
[rights]
type = owner_only
[storage]
filesystem_folder = $_crvp_carddav_dir/radicale
[logging]
level = warning
mask_passwords = True
[web]
type = none
CONF
      /usr/bin/python3 -m radicale --config "$_crvp_carddav_dir/radicale.conf" \
        </dev/null >"$_crvp_carddav_dir/radicale.out" 2>&1 &
      _crvp_radicale_pid=$!
      if _crvp_carddav_wait "$_crvp_radicale_pid" "$port"; then
        export CRVP_TEST_RADICALE_URL="http://127.0.0.1:$port/"
        export CRVP_TEST_RADICALE_STORAGE="$_crvp_carddav_dir/radicale/collection-root"
        echo "test radicale ready on 127.0.0.1:$port (pid $_crvp_radicale_pid)"
        break
      fi
      _crvp_carddav_kill "$_crvp_radicale_pid"
      _crvp_radicale_pid=""
    done
    [ -n "$CRVP_TEST_RADICALE_URL" ] || _crvp_carddav_fail "radicale did not start" radicale.out
  fi

  if [ ! -x /usr/bin/xandikos ]; then
    _crvp_carddav_fail "xandikos not installed (package xandikos)"
  else
    for attempt in 1 2 3; do
      port=$(_crvp_carddav_free_port) || break
      /usr/bin/python3 -m xandikos.web -d "$_crvp_carddav_dir/xandikos" --defaults \
        -l 127.0.0.1 -p "$port" </dev/null >"$_crvp_carddav_dir/xandikos.out" 2>&1 &
      _crvp_xandikos_pid=$!
      if _crvp_carddav_wait "$_crvp_xandikos_pid" "$port"; then
        export CRVP_TEST_XANDIKOS_URL="http://127.0.0.1:$port/"
        echo "test xandikos ready on 127.0.0.1:$port (pid $_crvp_xandikos_pid)"
        break
      fi
      _crvp_carddav_kill "$_crvp_xandikos_pid"
      _crvp_xandikos_pid=""
    done
    [ -n "$CRVP_TEST_XANDIKOS_URL" ] || _crvp_carddav_fail "xandikos did not start" xandikos.out
  fi
  return 0
}

stop_test_carddav() {
  _crvp_carddav_kill "$_crvp_radicale_pid"
  _crvp_carddav_kill "$_crvp_xandikos_pid"
  _crvp_radicale_pid=""
  _crvp_xandikos_pid=""
  if [ -n "$_crvp_carddav_dir" ] && [ -d "$_crvp_carddav_dir" ]; then
    rm -rf "$_crvp_carddav_dir"
  fi
  _crvp_carddav_dir=""
  return 0
}
