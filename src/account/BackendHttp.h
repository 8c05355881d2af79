// One HTTP exchange with the hosted backend: the request goes out with the public key and a
// bearer token, and comes back as a status and a body, or as a network failure, a timeout or a
// cancellation. Used by the client's auth, function and table calls.
#pragma once

#include "account/BackendError.h"
#include "core/Cancellation.h"
#include "core/Expected.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <optional>

namespace velnor {

struct HttpReply {
    int statusCode = 0;
    QByteArray body;

    bool isSuccess() const { return statusCode >= 200 && statusCode < 300; }
};

struct BackendEndpoint {
    QUrl baseURL;
    QString anonKey;
    std::chrono::milliseconds requestTimeout{60000};
    // The process-wide manager when none is given.
    QPointer<QNetworkAccessManager> network;

    // baseURL's path + path (which starts with "/"), with the given query.
    QUrl url(const QString& path, const QUrlQuery& query = {}) const;
};

// Sends method to url with the headers "apikey" and "Authorization: Bearer <bearer>"; a JSON body
// also sets "Content-Type: application/json". Any status is a reply; only the lack of one fails. A
// header value holding CR, LF or NUL is never sent (UnsafeHeader). Runs on the network manager's
// thread.
QCoro::Task<Expected<HttpReply, BackendError>> sendBackendRequest(BackendEndpoint endpoint, QByteArray method,
                                                                  QUrl url, QString bearer,
                                                                  std::optional<QByteArray> jsonBody,
                                                                  CancellationToken token);

} // namespace velnor
