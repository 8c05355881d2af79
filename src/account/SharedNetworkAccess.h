// The one QNetworkAccessManager of the process, living on the main thread: every HTTP call of
// the app goes through it so that connections and their caches are shared.
#pragma once

class QNetworkAccessManager;

namespace velnor {

// Created on first use, owned by the application object (gone with it). Main thread only.
QNetworkAccessManager* sharedNetworkAccessManager();

} // namespace velnor
