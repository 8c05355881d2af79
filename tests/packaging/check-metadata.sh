#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metadata, and that the newest release named in the
# metadata is the version being built.
#   check-metadata.sh PACKAGING_DIR VERSION
set -euo pipefail
DIR=$1
VERSION=$2
APP_ID=com.velnor.Velnor
# shellcheck source=tests/packaging/checks.sh
source "$(dirname "$0")/checks.sh"

for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps)" >&2; exit 1; }
done

# desktop-file-validate exits 0 on hints; anything it prints beyond hints is a fault.
if ! output=$(desktop-file-validate "$DIR/$APP_ID.desktop" 2>&1) || grep -v ': hint: ' <<<"$output" | grep -q .; then
    fail "desktop-file-validate: $output"
fi
grep -qx 'Exec=velnor %u' "$DIR/$APP_ID.desktop" || fail "the desktop entry does not start 'velnor %u'"
grep -qx 'MimeType=x-scheme-handler/velnor;' "$DIR/$APP_ID.desktop" || fail "the desktop entry does not handle velnor:// links"

appstreamcli validate --no-net --no-color "$DIR/$APP_ID.metainfo.xml" || fail "appstreamcli validate"
newest=$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$DIR/$APP_ID.metainfo.xml" | head -n 1)
[ "$newest" = "$VERSION" ] || fail "the newest release in $APP_ID.metainfo.xml is '$newest', the project is $VERSION"

[ "$failures" -eq 0 ] || exit 1
echo "desktop entry and metadata are valid (release $VERSION)"
