# shellcheck shell=bash
# What the two components install, for the checks of an install and of the packages.
# Sourced; every list is "MODE PATH" lines, sorted, with paths relative to the root.

APP_ID=com.velnor.Velnor
ICON_SIZES=(16 24 32 48 64 128 256 512)

expected_app_files() { # PREFIX (without the leading slash: usr)
    {
        echo "755 $1/bin/velnor"
        echo "644 $1/share/applications/$APP_ID.desktop"
        for size in "${ICON_SIZES[@]}"; do echo "644 $1/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"; done
        echo "644 $1/share/icons/hicolor/scalable/apps/$APP_ID.svg"
        echo "644 $1/share/metainfo/$APP_ID.metainfo.xml"
        echo "644 $1/share/velnor/env.json"
    } | sort
}

expected_devstack_files() { # PREFIX
    {
        echo "755 $1/bin/velnor-devstack"
        echo "644 $1/share/velnor-devstack/interview-mixed.dict"
        echo "644 $1/share/velnor-devstack/interview.dict"
        echo "644 $1/share/velnor-devstack/interview.lm"
    } | sort
}

# The files below a folder with their modes, sorted.
listing() { (cd "$1" && find . -type f -printf '%m %P\n' | sort); }

# Folders below a folder that are not 0755.
odd_folders() { (cd "$1" && find . -type d ! -perm 755 -printf '%m %P\n'); }
