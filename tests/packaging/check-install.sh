#!/usr/bin/env bash
# Installs a build into a temporary folder, one component at a time, and checks what each lays down:
# the files, their modes, the icon sizes, env.json, and that the installed velnor starts.
#   check-install.sh BUILD_DIR ENV_FILE VERSION
set -euo pipefail
BUILD=$1
ENV_FILE=$2
VERSION=$3
# shellcheck source=tests/packaging/layout.sh
source "$(dirname "$0")/layout.sh"

# shellcheck source=tests/packaging/checks.sh
source "$(dirname "$0")/checks.sh"

install_component() { # COMPONENT DESTDIR
    if ! DESTDIR="$2" cmake --install "$BUILD" --prefix /usr --component "$1" >"$WORK/install-$1.log" 2>&1; then
        cat "$WORK/install-$1.log" >&2
        echo "FAIL: cmake --install of the component $1 failed (are velnor, velnor-devstack and velnor_icons built?)" >&2
        exit 1
    fi
}

# The width and height stored in a PNG's header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

APP="$WORK/app"
install_component velnor "$APP"
expected_app_files usr >"$WORK/expected-app"
listing "$APP" >"$WORK/actual-app"
diff -u "$WORK/expected-app" "$WORK/actual-app" || fail "the velnor component installs other files than expected (diff above)"

odd=$(odd_folders "$APP")
[ -z "$odd" ] || fail "folders that are not 0755: $odd"
for size in "${ICON_SIZES[@]}"; do
    png="$APP/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
    [ -f "$png" ] || continue
    actual=$(png_size "$png")
    [ "$actual" = "${size}x${size}" ] || fail "$png is $actual"
done
cmp -s "$ENV_FILE" "$APP/usr/share/velnor/env.json" || fail "the installed env.json is not $ENV_FILE"

if [ -x "$APP/usr/bin/velnor" ]; then
    version=$("$APP/usr/bin/velnor" --version 2>&1) || fail "the installed velnor --version failed: $version"
    [ "$version" = "velnor $VERSION" ] || fail "the installed velnor --version printed '$version'"
fi

DEVSTACK="$WORK/devstack"
install_component velnor-devstack "$DEVSTACK"
expected_devstack_files usr >"$WORK/expected-devstack"
listing "$DEVSTACK" >"$WORK/actual-devstack"
diff -u "$WORK/expected-devstack" "$WORK/actual-devstack" || fail "the velnor-devstack component installs other files than expected"

# Everything installed belongs to one of the two components.
ALL="$WORK/all"
if DESTDIR="$ALL" cmake --install "$BUILD" --prefix /usr >"$WORK/install-all.log" 2>&1; then
    sort -m "$WORK/actual-app" "$WORK/actual-devstack" >"$WORK/expected-all"
    listing "$ALL" >"$WORK/actual-all"
    diff -u "$WORK/expected-all" "$WORK/actual-all" || fail "a file is installed outside the two components"
else
    cat "$WORK/install-all.log" >&2
    fail "cmake --install of the whole build failed"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the install layout is right; the installed velnor reports $VERSION"
