#!/usr/bin/env bash
# Builds the Debian packages from a build with CPack, for /usr, into a temporary folder, and checks
# them as dpkg sees them: names, the Depends that dpkg-shlibdeps and the build add, the files with
# their owners and modes, the description's format, and the debug symbols split off.
#   check-deb.sh BUILD_DIR VERSION
set -euo pipefail
BUILD=$1
VERSION=$2
# shellcheck source=tests/packaging/layout.sh
source "$(dirname "$0")/layout.sh"

# shellcheck source=tests/packaging/checks.sh
source "$(dirname "$0")/checks.sh"

if ! (cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake -B "$WORK/out" \
    -D CPACK_PACKAGING_INSTALL_PREFIX=/usr) >"$WORK/cpack.log" 2>&1; then
    cat "$WORK/cpack.log" >&2
    echo "FAIL: cpack did not build the packages" >&2
    exit 1
fi

ARCH=$(dpkg --print-architecture)
APP_DEB="$WORK/out/velnor_${VERSION}-1_${ARCH}.deb"
DEVSTACK_DEB="$WORK/out/velnor-devstack_${VERSION}-1_${ARCH}.deb"
for package in "$APP_DEB" "$DEVSTACK_DEB" "$WORK/out/velnor-dbgsym_${VERSION}-1_${ARCH}.ddeb" \
    "$WORK/out/velnor-devstack-dbgsym_${VERSION}-1_${ARCH}.ddeb"; do
    [ -f "$package" ] || fail "$(basename "$package") was not built (built: $(find "$WORK/out" -maxdepth 1 -name '*.*deb' -printf '%f '))"
done
[ "$failures" -eq 0 ] || exit 1

# PACKAGE LABEL: the package's Depends hold every one of the names that follow.
depends_on() {
    local package=$1 depends
    shift
    depends=$(dpkg-deb -f "$package" Depends)
    for name in "$@"; do
        grep -Eq "(^|, )$name( |,|$)" <<<"$depends" || fail "$(basename "$package") does not depend on $name: $depends"
    done
}
# The QML modules the panels import and the SVG plugin by hand; the linked libraries from dpkg-shlibdeps.
depends_on "$APP_DEB" qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates \
    qml6-module-qtquick-shapes qml6-module-qtquick-window qml6-module-qt5compat-graphicaleffects \
    qml6-module-qtqml-workerscript libqt6svg6 libqt6core6 libpulse0 libsoxr0 libc6
depends_on "$DEVSTACK_DEB" pocketsphinx-en-us libqt6sql6-sqlite libqt6core6 libpocketsphinx3
dpkg-deb -f "$APP_DEB" Depends | grep -q velnor-devstack && fail "velnor depends on the devstack"

check_files() { # PACKAGE EXPECTED_LIST_FILE
    local package=$1 expected=$2 root
    root="$WORK/root-$(basename "$1")"
    dpkg-deb -x "$package" "$root"
    listing "$root" | diff -u "$expected" - || fail "$(basename "$package") holds other files than expected (diff above)"
    local odd
    odd=$(odd_folders "$root")
    [ -z "$odd" ] || fail "$(basename "$package"): folders that are not 0755: $odd"
    if dpkg-deb -c "$package" | awk '{ print $2 }' | grep -vqx 'root/root'; then
        fail "$(basename "$package") holds files not owned by root"
    fi
}
expected_app_files usr >"$WORK/expected-app"
expected_devstack_files usr >"$WORK/expected-devstack"
check_files "$APP_DEB" "$WORK/expected-app"
check_files "$DEVSTACK_DEB" "$WORK/expected-devstack"

# The binaries are stripped; their symbols are in the -dbgsym packages.
for binary in "$WORK/root-$(basename "$APP_DEB")/usr/bin/velnor" \
    "$WORK/root-$(basename "$DEVSTACK_DEB")/usr/bin/velnor-devstack"; do
    if readelf -S "$binary" | grep -Eq '\.(debug_info|symtab)'; then fail "$(basename "$binary") is not stripped"; fi
done

# A description's continuation lines start with exactly one space (two would show them verbatim).
for package in "$APP_DEB" "$DEVSTACK_DEB"; do
    dpkg-deb -e "$package" "$WORK/control-$(basename "$package")"
    if sed -n '/^Description:/,/^[A-Z]/p' "$WORK/control-$(basename "$package")/control" | grep -q '^  '; then
        fail "$(basename "$package"): the description is indented twice"
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "the packages are right: $(find "$WORK/out" -maxdepth 1 -name '*.*deb' -printf '%f ')"
