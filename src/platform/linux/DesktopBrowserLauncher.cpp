/*
 * Hands the URL to Qt's desktop services and returns whether that succeeded.
 */
#include "platform/linux/DesktopBrowserLauncher.h"

#include <QDesktopServices>

namespace velnor {

bool DesktopBrowserLauncher::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace velnor
