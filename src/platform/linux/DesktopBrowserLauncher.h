// The default browser of the desktop session, reached through the desktop's URL handler
// (xdg-open on X11). Needs a QGuiApplication; without one nothing is opened.
#pragma once

#include "platform/BrowserLauncher.h"

namespace velnor {

class DesktopBrowserLauncher final : public BrowserLauncher {
public:
    bool openUrl(const QUrl& url) override;
};

} // namespace velnor
