# Test services: a private X server with a window manager, and a private PulseAudio daemon with
# a null sink "speaker" (the default sink; its monitor is the computer's own audio) and a virtual
# microphone "mic" fed by the null sink "micsink". Source this file, then:
#   velnor_services_start    exports DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER and VELNOR_TEST_SERVICES=1
#   velnor_services_stop
# With VELNOR_SERVICES_COMPOSITOR=1 a compositor (xcompmgr) runs as well, so that screenshots of the
# root window show translucent panels as a desktop does.
# Nothing here touches the user's own X server, sound server or session bus.

velnor_services_start() {
    VELNOR_SERVICES_DIR=$(mktemp -d /tmp/velnor-services.XXXXXX)
    chmod 700 "$VELNOR_SERVICES_DIR"
    export VELNOR_SERVICES_DIR

    # X server on the first free display number, with openbox so panels stay on top and focus behaves.
    local n=90
    while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
    Xvfb ":${n}" -screen 0 1920x1080x24 -nolisten tcp >"$VELNOR_SERVICES_DIR/xvfb.log" 2>&1 &
    echo $! >"$VELNOR_SERVICES_DIR/xvfb.pid"
    export DISPLAY=":${n}"
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X${n}" ] && break
        sleep 0.05
    done
    if [ ! -e "/tmp/.X11-unix/X${n}" ]; then
        echo "The test X server did not start (Xvfb :${n}):" >&2
        tail -n 5 "$VELNOR_SERVICES_DIR/xvfb.log" >&2
        return 1
    fi
    openbox >"$VELNOR_SERVICES_DIR/openbox.log" 2>&1 &
    echo $! >"$VELNOR_SERVICES_DIR/openbox.pid"
    if [ "${VELNOR_SERVICES_COMPOSITOR:-0}" = 1 ]; then
        xcompmgr -n >"$VELNOR_SERVICES_DIR/xcompmgr.log" 2>&1 &
        echo $! >"$VELNOR_SERVICES_DIR/xcompmgr.pid"
    fi

    # PulseAudio in a private runtime folder.
    export XDG_RUNTIME_DIR="$VELNOR_SERVICES_DIR/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    # No session bus for the daemon: on a desktop (or wherever dbus-x11 would start one for the X
    # display) it would claim org.PulseAudio1 there, and fail to start when the user's own sound server
    # or another test's private one holds that name already.
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY pulseaudio -D -n --exit-idle-time=-1 --disallow-exit --log-target=file:"$VELNOR_SERVICES_DIR/pulse.log" \
        --load="module-native-protocol-unix auth-anonymous=1" \
        --load="module-null-sink sink_name=speaker rate=48000" \
        --load="module-null-sink sink_name=micsink rate=48000 channels=1" \
        --load="module-remap-source master=micsink.monitor source_name=mic channels=1"
    for _ in $(seq 1 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.05
    done
    if ! pactl info >/dev/null 2>&1; then
        echo "The test sound server did not start:" >&2
        tail -n 5 "$VELNOR_SERVICES_DIR/pulse.log" >&2
        return 1
    fi
    pactl set-default-sink speaker
    pactl set-default-source mic
    # A null sink that nothing asks for low latency renders two seconds at a time, so a new recording of
    # its monitor gets its first audio up to two seconds late, and what plays meanwhile never reaches it.
    # A recording of each monitor asking for 0.1 s, thrown away, keeps both sinks rendering in small blocks
    # for as long as the daemon runs, so audio flows as steadily as from a sound card. (Not much less:
    # the players would then feed the sinks in ever smaller pieces, and underrun sooner on a busy machine.)
    parec -d speaker.monitor --latency-msec=100 --format=s16le --rate=48000 --channels=2 >/dev/null 2>&1 &
    echo $! >"$VELNOR_SERVICES_DIR/keep-speaker.pid"
    parec -d micsink.monitor --latency-msec=100 --format=s16le --rate=48000 --channels=1 >/dev/null 2>&1 &
    echo $! >"$VELNOR_SERVICES_DIR/keep-micsink.pid"
    # What the sinks rendered before that plays out first: ready once both are within 0.25 s of real time.
    for _ in $(seq 1 100); do
        pactl list sinks | awk '/^[[:space:]]*Latency:/ { if ($2 > 250000) late = 1; n++ } END { exit !(n == 2 && !late) }' &&
            break
        sleep 0.05
    done
    export VELNOR_TEST_SERVICES=1
    echo "Test services: DISPLAY=$DISPLAY, PulseAudio at $PULSE_SERVER"
}

velnor_services_stop() {
    [ -n "${VELNOR_SERVICES_DIR:-}" ] || return 0
    # The daemon refuses "pactl exit" (--disallow-exit): stop it by the pid it wrote in its runtime folder.
    local pulse_pid_file="$VELNOR_SERVICES_DIR/runtime/pulse/pid"
    if [ -f "$pulse_pid_file" ]; then
        kill "$(cat "$pulse_pid_file")" >/dev/null 2>&1 || true
    fi
    for name in keep-speaker keep-micsink xcompmgr openbox xvfb; do
        if [ -f "$VELNOR_SERVICES_DIR/$name.pid" ]; then
            kill "$(cat "$VELNOR_SERVICES_DIR/$name.pid")" >/dev/null 2>&1 || true
        fi
    done
    sleep 0.2
    rm -rf "$VELNOR_SERVICES_DIR"
    unset VELNOR_SERVICES_DIR
}
