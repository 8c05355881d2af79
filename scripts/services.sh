# Test services: a private X server with a window manager, and a private PulseAudio daemon with
# a null sink "speaker" (the default sink; its monitor is the computer's own audio) and a virtual
# microphone "mic" fed by the null sink "micsink". Source this file, then:
#   velnor_services_start    exports DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER and VELNOR_TEST_SERVICES=1
#   velnor_services_stop
# With VELNOR_SERVICES_COMPOSITOR=1 a compositor (xcompmgr) runs as well, so that screenshots of the
# root window show translucent panels as a desktop does.
# With VELNOR_SERVICES_DESKTOP=kwin a Plasma Wayland desktop stands in for the X server: KWin, headless
# (1920x1080) with XWayland, and the desktop portal with its KDE backend. It needs a session bus of its
# own (run everything under dbus-run-session) and exports WAYLAND_DISPLAY, DISPLAY (XWayland's),
# XDG_SESSION_TYPE=wayland and XDG_CURRENT_DESKTOP=KDE as well, and VELNOR_FAKE_KEYS: a program that
# presses a key chord through KWin as a keyboard would ("$VELNOR_FAKE_KEYS" ctrl+shift+Return).
# Nothing here touches the user's own X server, sound server or session bus.

velnor_services_start_x11() {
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
}

# Waits up to about ten seconds for a command to succeed; gives up at once if the process whose pid
# comes first has exited.
velnor_services_wait() {
    local pid=$1
    shift
    for _ in $(seq 1 200); do
        "$@" >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
    "$@" >/dev/null 2>&1
}

velnor_services_bus_has() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

velnor_services_portal_version() {
    gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
        --method org.freedesktop.DBus.Properties.Get "org.freedesktop.portal.$1" version
}

velnor_services_fail() {
    echo "The test desktop did not start: $1" >&2
    [ -z "${2:-}" ] || tail -n 8 "$VELNOR_SERVICES_DIR/$2" >&2
    return 1
}

velnor_services_start_kwin() {
    local dir=$VELNOR_SERVICES_DIR
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        echo "The KWin test desktop needs a session bus of its own: run under dbus-run-session" >&2
        return 1
    fi
    export XDG_RUNTIME_DIR="$dir/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" "$dir/config" "$dir/data" "$dir/cache" "$dir/pictures"
    chmod 700 "$XDG_RUNTIME_DIR"
    # The desktop's settings, shortcuts and screenshots stay in the services' folder, away from the
    # user's: the portal saves screenshots in the pictures folder named here.
    local private=(XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache")
    printf 'XDG_PICTURES_DIR="%s"\n' "$dir/pictures" >"$dir/config/user-dirs.dirs"

    # Tests type key chords through KWin's own input path (XWayland's XTEST never reaches KWin's global
    # shortcuts) with velnor-fake-keys, built here. KWin offers fake input only to programs whose desktop
    # entry asks for it, and reads the entries as it starts.
    local protocol=/usr/share/plasma-wayland-protocols/fake-input.xml
    local support
    support="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/support" && pwd)"
    wayland-scanner client-header "$protocol" "$dir/fake-input-client.h" &&
        wayland-scanner private-code "$protocol" "$dir/fake-input-protocol.c" &&
        cc -std=c11 -Wall -Wextra -O1 -I"$dir" -o "$dir/velnor-fake-keys" "$support/fake-keys.c" \
            "$dir/fake-input-protocol.c" -lwayland-client >"$dir/fake-keys-build.log" 2>&1 ||
        velnor_services_fail "velnor-fake-keys did not build" fake-keys-build.log || return 1
    mkdir -p "$dir/data/applications"
    printf '[Desktop Entry]\nType=Application\nName=Test key chords\nExec=%s\nNoDisplay=true\n%s\n' \
        "$dir/velnor-fake-keys" "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" \
        >"$dir/data/applications/velnor-fake-keys.desktop"
    export VELNOR_FAKE_KEYS="$dir/velnor-fake-keys"

    # The packaged binary carries a file capability that a container may refuse to grant at exec; a copy
    # carries none.
    cp /usr/bin/kwin_wayland "$dir/kwin_wayland"
    # KWin picks XWayland's display number itself and passes it to the programs it starts once XWayland
    # is up: this one writes it down.
    # shellcheck disable=SC2016 # the script expands $DISPLAY when KWin runs it
    printf '#!/bin/sh\necho "$DISPLAY" >"%s.tmp" && mv "%s.tmp" "%s"\n' \
        "$dir/xwayland-display" "$dir/xwayland-display" "$dir/xwayland-display" >"$dir/kwin-started"
    chmod +x "$dir/kwin-started"
    local socket="velnor-${dir##*.}"
    # No screen locker: nothing here could unlock it, and it would take the keyboard after idle minutes.
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${private[@]}" "$dir/kwin_wayland" --virtual --xwayland \
        --no-lockscreen --no-kactivities --socket "$socket" --width 1920 --height 1080 "$dir/kwin-started" \
        >"$dir/kwin.log" 2>&1 &
    local kwin=$!
    echo "$kwin" >"$dir/kwin.pid"
    velnor_services_wait "$kwin" test -s "$dir/xwayland-display" ||
        velnor_services_fail "KWin or its XWayland did not come up" kwin.log || return 1
    export WAYLAND_DISPLAY=$socket
    DISPLAY=$(cat "$dir/xwayland-display")
    export DISPLAY
    velnor_services_wait "$kwin" test -S "$XDG_RUNTIME_DIR/$socket" ||
        velnor_services_fail "no Wayland socket at $XDG_RUNTIME_DIR/$socket" kwin.log || return 1
    velnor_services_wait "$kwin" xdotool getdisplaygeometry ||
        velnor_services_fail "XWayland at $DISPLAY does not answer" kwin.log || return 1
    velnor_services_wait "$kwin" velnor_services_bus_has org.kde.kglobalaccel ||
        velnor_services_fail "KWin's global shortcuts (org.kde.kglobalaccel) are not on the session bus" kwin.log ||
        return 1
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE

    # Whatever the bus starts on demand (the permission store, KDE's helpers) belongs to this desktop too.
    dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_RUNTIME_DIR XDG_SESSION_TYPE \
        XDG_CURRENT_DESKTOP QT_QPA_PLATFORM=wayland "${private[@]}" ||
        velnor_services_fail "the session bus did not take the desktop's environment" || return 1
    # The portal's KDE backend, then the portal, which picks its backend by XDG_CURRENT_DESKTOP. The backend
    # builds its dialogs (the screenshot's too, asked for or not) on Plasma's SystemDialog, which comes
    # with Plasma's whole shell: a stand-in serves here.
    env QT_QPA_PLATFORM=wayland QML2_IMPORT_PATH="$support/qml" "${private[@]}" \
        /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde \
        >"$dir/portal-kde.log" 2>&1 &
    local backend=$!
    echo "$backend" >"$dir/portal-kde.pid"
    velnor_services_wait "$backend" velnor_services_bus_has org.freedesktop.impl.portal.desktop.kde ||
        velnor_services_fail "the portal's KDE backend did not start" portal-kde.log || return 1
    env "${private[@]}" /usr/libexec/xdg-desktop-portal >"$dir/portal.log" 2>&1 &
    local portal=$!
    echo "$portal" >"$dir/portal.pid"
    # Asked before it owns its name, the bus would start a second portal.
    velnor_services_wait "$portal" velnor_services_bus_has org.freedesktop.portal.Desktop ||
        velnor_services_fail "the desktop portal did not start" portal.log || return 1
    velnor_services_wait "$portal" velnor_services_portal_version GlobalShortcuts ||
        velnor_services_fail "the desktop portal offers no GlobalShortcuts" portal.log || return 1
    velnor_services_wait "$portal" velnor_services_portal_version Screenshot ||
        velnor_services_fail "the desktop portal offers no Screenshot" portal.log || return 1
}

velnor_services_start() {
    VELNOR_SERVICES_DIR=$(mktemp -d /tmp/velnor-services.XXXXXX)
    chmod 700 "$VELNOR_SERVICES_DIR"
    export VELNOR_SERVICES_DIR

    case "${VELNOR_SERVICES_DESKTOP:-x11}" in
        x11) velnor_services_start_x11 || return 1 ;;
        kwin) velnor_services_start_kwin || return 1 ;;
        *)
            echo "VELNOR_SERVICES_DESKTOP=$VELNOR_SERVICES_DESKTOP: the test desktop is x11 (the default) or kwin" >&2
            return 1
            ;;
    esac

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
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        echo "Test services: WAYLAND_DISPLAY=$WAYLAND_DISPLAY, DISPLAY=$DISPLAY (XWayland), PulseAudio at $PULSE_SERVER"
    else
        echo "Test services: DISPLAY=$DISPLAY, PulseAudio at $PULSE_SERVER"
    fi
}

# The portal, the programs the bus started for the desktop, then KWin, which takes XWayland down with it.
velnor_services_stop_kwin() {
    local dir=$VELNOR_SERVICES_DIR pids=() name pid
    for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.ListNames 2>/dev/null | grep -o "'[^':]*'" | tr -d "'"); do
        case "$name" in
            org.freedesktop.portal.* | org.freedesktop.impl.portal.* | org.kde.* | ca.desrt.dconf)
                pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
                    grep -o '[0-9][0-9]*' | tail -n 1)
                [ -z "$pid" ] || pids+=("$pid")
                ;;
        esac
    done
    for name in portal portal-kde kwin; do
        [ ! -f "$dir/$name.pid" ] || pids+=("$(cat "$dir/$name.pid")")
    done
    [ ${#pids[@]} -gt 0 ] || return 0
    kill "${pids[@]}" >/dev/null 2>&1 || true
    local alive=()
    for _ in $(seq 1 100); do
        alive=()
        for pid in "${pids[@]}"; do
            ! kill -0 "$pid" 2>/dev/null || alive+=("$pid")
        done
        [ ${#alive[@]} -gt 0 ] || break
        sleep 0.05
    done
    [ ${#alive[@]} -eq 0 ] || kill -9 "${alive[@]}" >/dev/null 2>&1 || true
    velnor_services_unmount_documents
}

# The document portal mounts its file system in the runtime folder; it goes once the portal has gone.
velnor_services_unmount_documents() {
    local doc=$VELNOR_SERVICES_DIR/runtime/doc
    for _ in $(seq 1 100); do
        grep -q " $doc " /proc/mounts || return 0
        sleep 0.05
    done
    fusermount3 -u -z "$doc" >/dev/null 2>&1 || umount -l "$doc" >/dev/null 2>&1 || true
}

velnor_services_stop() {
    [ -n "${VELNOR_SERVICES_DIR:-}" ] || return 0
    # The daemon refuses "pactl exit" (--disallow-exit): stop it by the pid it wrote in its runtime folder.
    local pulse_pid_file="$VELNOR_SERVICES_DIR/runtime/pulse/pid"
    if [ -f "$pulse_pid_file" ]; then
        kill "$(cat "$pulse_pid_file")" >/dev/null 2>&1 || true
    fi
    [ ! -f "$VELNOR_SERVICES_DIR/kwin.pid" ] || velnor_services_stop_kwin
    for name in keep-speaker keep-micsink xcompmgr openbox xvfb; do
        if [ -f "$VELNOR_SERVICES_DIR/$name.pid" ]; then
            kill "$(cat "$VELNOR_SERVICES_DIR/$name.pid")" >/dev/null 2>&1 || true
        fi
    done
    sleep 0.2
    rm -rf "$VELNOR_SERVICES_DIR"
    unset VELNOR_SERVICES_DIR
}
