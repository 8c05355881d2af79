// Opens a web page in the user's default browser. An interface, so that callers can be tested
// without a browser; the desktop implementation lives in linux/.
#pragma once

#include <QUrl>

namespace velnor {

class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;

    // Hands the URL to the default browser; false when no application could take it.
    virtual bool openUrl(const QUrl& url) = 0;
};

} // namespace velnor
