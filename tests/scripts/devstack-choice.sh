#!/usr/bin/env bash
# The run command's devstack: this checkout's on the development address; a free port of its own, with an
# env.json pointing there, when another program answers on that address; the one already running reused.
#   devstack-choice.sh VELNOR_DEVSTACK
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
DEVSTACK=$1
WORK=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
template() { sed "s|http://127.0.0.1:47801|http://$1|g" "$ROOT/env/dev.json" >"$WORK/dev.json"; }
page() {
    python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).status)' \
        "http://$1/login?from=app" 2>/dev/null || echo none
}

# shellcheck source=scripts/devstack.sh
source "$ROOT/scripts/devstack.sh"

# Another program answers on the development address: a devstack of this checkout starts elsewhere.
port=$(free_port)
python3 -m http.server --bind 127.0.0.1 "$port" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do velnor_address_answers "127.0.0.1:$port" && break; sleep 0.1; done
velnor_address_answers "127.0.0.1:$port" || fail "the stand-in server did not start"
template "127.0.0.1:$port"
velnor_devstack_start "$DEVSTACK" "127.0.0.1:$port" "$WORK/log" "$WORK/dev.json" --db :memory: >"$WORK/said"
pids+=("$VELNOR_DEVSTACK_PID")
said=$(cat "$WORK/said")
echo "$said" | grep -q "Something else answers on 127.0.0.1:$port" || fail "no word of the other program: $said"
[ -n "$VELNOR_DEVSTACK_PID" ] || fail "no devstack was started"
[ "$VELNOR_DEVSTACK_ADDRESS" != "127.0.0.1:$port" ] || fail "the occupied address was used"
[ "$(page "$VELNOR_DEVSTACK_ADDRESS")" = 200 ] || fail "the new devstack does not serve its sign-in page"
grep -q "\"http://$VELNOR_DEVSTACK_ADDRESS\"" "$VELNOR_DEVSTACK_ENV_FILE" || fail "the env file does not point at it"
grep -q "127.0.0.1:$port" "$VELNOR_DEVSTACK_ENV_FILE" && fail "the env file still names the occupied address"
own=$VELNOR_DEVSTACK_ADDRESS

# This checkout's devstack answers there already: it is used as it is, and nothing else starts.
template "$own"
velnor_devstack_start "$DEVSTACK" "$own" "$WORK/log3" "$WORK/dev.json" --db :memory: >"$WORK/said"
[ -z "$VELNOR_DEVSTACK_PID" ] || { pids+=("$VELNOR_DEVSTACK_PID"); fail "a second devstack was started"; }
said=$(cat "$WORK/said")
echo "$said" | grep -q "Using this checkout's velnor-devstack, already running on http://$own" ||
    fail "the running devstack of this checkout was not reused: $said"

# Nothing answers: it starts on the address itself, and the app needs no env file of its own.
port=$(free_port)
template "127.0.0.1:$port"
velnor_devstack_start "$DEVSTACK" "127.0.0.1:$port" "$WORK/log4" "$WORK/dev.json" --db :memory: >/dev/null
pids+=("$VELNOR_DEVSTACK_PID")
[ "$VELNOR_DEVSTACK_ADDRESS" = "127.0.0.1:$port" ] || fail "it did not start on the free address"
[ -z "$VELNOR_DEVSTACK_ENV_FILE" ] || fail "an env file was made for the development address"
[ "$(page "127.0.0.1:$port")" = 200 ] || fail "the devstack does not serve on the free address"
echo "The run command chose its devstack right in all three cases."
