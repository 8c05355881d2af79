# Debian packages, built with `cpack -G DEB` (scripts/package): "velnor", the app, and
# "velnor-devstack", the local stand-in for the hosted services, each with its -dbgsym package.

set(VELNOR_PACKAGE_MAINTAINER "Velnor <packages@velnor.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velnor)
set(CPACK_PACKAGE_VENDOR Velnor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELNOR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The prefix the app was built for: its env.json path is fixed at build time.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL velnor velnor-devstack)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELNOR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries come from dpkg-shlibdeps; what is loaded at run time without being linked is
# named by hand below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debug symbols go to -dbgsym packages; the binaries are stripped as they are split (so no
# CPACK_STRIP_FILES, which would leave nothing to split).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

set(CPACK_DEBIAN_VELNOR_PACKAGE_NAME velnor)
set(CPACK_DEBIAN_VELNOR_PACKAGE_SECTION utils)
# A summary line, then the long description (CPack indents its lines for the control file).
set(CPACK_DEBIAN_VELNOR_DESCRIPTION
    "Live transcript and answers for meetings and job interviews
Velnor floats on screen as three always-on-top panels that never take the
keyboard from the meeting application. It listens to the microphone and to the
computer's own audio, shows a live transcript and answers the questions put to
the user with streamed answers. Needs an X11 session.")
# The QML modules the panels import (and the ones QtQuick itself imports), and the SVG image plugin
# that draws the panels' icons.
set(VELNOR_QML_RUNTIME_PACKAGES
    qml6-module-qtqml
    qml6-module-qtqml-workerscript
    qml6-module-qtquick
    qml6-module-qtquick-controls
    qml6-module-qtquick-templates
    qml6-module-qtquick-shapes
    qml6-module-qtquick-window
    qml6-module-qt5compat-graphicaleffects
    libqt6svg6)
list(JOIN VELNOR_QML_RUNTIME_PACKAGES ", " CPACK_DEBIAN_VELNOR_PACKAGE_DEPENDS)
# Opening the sign-in page in the browser, and a sound server to listen to.
set(CPACK_DEBIAN_VELNOR_PACKAGE_RECOMMENDS "xdg-utils, pulseaudio | pipewire-pulse")
# Chinese glyphs for the panels in Chinese (a Chinese desktop has them already).
set(CPACK_DEBIAN_VELNOR_PACKAGE_SUGGESTS "fonts-noto-cjk | fonts-wqy-microhei")

set(CPACK_DEBIAN_VELNOR-DEVSTACK_PACKAGE_NAME velnor-devstack)
set(CPACK_DEBIAN_VELNOR-DEVSTACK_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_VELNOR-DEVSTACK_DESCRIPTION
    "Local stand-in for Velnor's hosted services
velnor-devstack serves the backend (sign-in, metered sessions, billing), the
sign-in site and the speech relay (offline English recognition and offline
answers) on one local port, for development and testing on one machine.")
# The default recogniser's acoustic model and the database driver are loaded at run time.
set(CPACK_DEBIAN_VELNOR-DEVSTACK_PACKAGE_DEPENDS "pocketsphinx-en-us, libqt6sql6-sqlite")

include(CPack)
