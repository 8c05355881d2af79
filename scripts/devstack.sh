# The run command's devstack: this checkout's velnor-devstack on the development address, or on a free
# port of its own when something else answers there (another user's devstack, an old build, any other
# program), with an environment file that points the app at it. Source this file, then:
#   velnor_devstack_start EXE ADDRESS LOG_DIR ENV_JSON [DEVSTACK OPTIONS...]
# It sets VELNOR_DEVSTACK_PID (empty when this checkout's devstack was already running there),
# VELNOR_DEVSTACK_ADDRESS (host:port it serves on) and VELNOR_DEVSTACK_ENV_FILE (ENV_JSON with its
# address put in, or empty when the development address is served), and says what it did on stdout.

# The process that listens on a TCP port of 127.0.0.1, when it is one of ours to see.
velnor_listener_pid() {
    local port_hex inode fd
    port_hex=$(printf '%04X' "$1")
    inode=$(awk -v port=":$port_hex" '$2 ~ port"$" && $4 == "0A" { print $10; exit }' /proc/net/tcp)
    [ -n "$inode" ] && [ "$inode" != 0 ] || return 1
    for fd in /proc/[0-9]*/fd/*; do
        if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ]; then
            fd=${fd#/proc/}
            echo "${fd%%/*}"
            return 0
        fi
    done
    return 1
}

velnor_address_answers() {
    (exec 3<>"/dev/tcp/${1%:*}/${1##*:}") 2>/dev/null
}

velnor_devstack_start() {
    local exe=$1 address=$2 log_dir=$3 env_template=$4
    shift 4
    local host=${address%:*} port=${address##*:} log="$log_dir/devstack.log" listen=$address owner=""
    VELNOR_DEVSTACK_PID=""
    VELNOR_DEVSTACK_ADDRESS=$address
    VELNOR_DEVSTACK_ENV_FILE=""
    mkdir -p "$log_dir"
    if velnor_address_answers "$address"; then
        owner=$(velnor_listener_pid "$port" || true)
        if [ -n "$owner" ] && [ "$(readlink -f "/proc/$owner/exe" 2>/dev/null)" = "$(readlink -f "$exe")" ]; then
            echo "Using this checkout's velnor-devstack, already running on http://$address (pid $owner)."
            return 0
        fi
        echo "Something else answers on $address (${owner:+pid $owner, }not this checkout's velnor-devstack):" \
            "starting this checkout's on a free port instead."
        listen="$host:0"
    fi
    : >>"$log"
    local before served=""
    before=$(wc -l <"$log")
    setsid "$exe" --listen "$listen" "$@" >>"$log" 2>&1 &
    VELNOR_DEVSTACK_PID=$!
    # It says which port it serves on once it serves.
    for _ in $(seq 1 200); do
        served=$(tail -n +"$((before + 1))" "$log" | sed -n 's/.*listening on port \([0-9][0-9]*\).*/\1/p' | tail -n 1)
        [ -n "$served" ] && break
        kill -0 "$VELNOR_DEVSTACK_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$served" ]; then
        echo "velnor-devstack did not start; its log: $log" >&2
        tail -n 20 "$log" >&2 || true
        return 1
    fi
    VELNOR_DEVSTACK_ADDRESS="$host:$served"
    if [ "$listen" != "$address" ]; then
        VELNOR_DEVSTACK_ENV_FILE="$log_dir/env-$served.json"
        sed "s|http://$address|http://$VELNOR_DEVSTACK_ADDRESS|g" "$env_template" >"$VELNOR_DEVSTACK_ENV_FILE"
    fi
    echo "velnor-devstack runs on http://$VELNOR_DEVSTACK_ADDRESS (log: $log)"
}
