/*
 * Lazily creates one QNetworkAccessManager, parented to the application object, and hands it out
 * on the main thread.
 */
#include "account/SharedNetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

namespace velnor {

QNetworkAccessManager* sharedNetworkAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    Q_ASSERT_X(QCoreApplication::instance() &&
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "sharedNetworkAccessManager", "the network access manager belongs to the main thread");
    // The QPointer becomes null once the application deletes the manager, so a later call makes a
    // new one.
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return manager;
}

} // namespace velnor
