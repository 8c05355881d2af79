// The client of the hosted backend: sign-in sessions (auth()), edge functions and table reads, all
// on behalf of the signed-in user. Every request carries the public key as "apikey" and, as
// "Authorization: Bearer", the user's access token (the public key when nobody is signed in).
// Main thread only.
#pragma once

#include "account/AuthLocalStorage.h"
#include "account/BackendError.h"
#include "account/BackendHttp.h"
#include "account/SupabaseAuth.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>

namespace velnor {

struct SupabaseClientOptions {
    QUrl url;
    QString anonKey;
    std::shared_ptr<AuthLocalStorage> storage;
    AuthOptions auth;
    // No reply within this time fails the request.
    std::chrono::milliseconds requestTimeout{60000};
    // The process-wide manager when not given.
    QNetworkAccessManager* network = nullptr;
};

struct FunctionInvokeOptions {
    QByteArray method = "POST";
    // Sent JSON-encoded with "Content-Type: application/json"; no body when none.
    std::optional<QJsonObject> body;
};

class SupabaseClient : public QObject {
    Q_OBJECT

public:
    explicit SupabaseClient(SupabaseClientOptions options, QObject* parent = nullptr);
    ~SupabaseClient() override;

    SupabaseAuth* auth() const { return m_auth; }
    const QUrl& url() const { return m_endpoint.baseURL; }

    // Calls the edge function /functions/v1/NAME and gives back the reply body. A reply outside
    // 2xx fails with an error whose description holds the status code and the reply's text.
    QCoro::Task<Expected<QByteArray, BackendError>> invoke(QString functionName,
                                                           FunctionInvokeOptions options = {});

    // Reads up to limit rows of the given columns ("a, b, c") of a table (/rest/v1/TABLE), as a JSON
    // array of row objects.
    QCoro::Task<Expected<QJsonArray, BackendError>> select(QString table, QString columns, int limit);

    // Ends every call in flight, of this client and of its auth, with BackendError::cancelled(); later
    // calls run as usual. For the way out: nothing is left waiting on a reply the stopped event loop
    // would never deliver.
    void cancelPendingRequests();

private:
    // The signed-in user's access token (refreshed when needed), else the public key.
    QCoro::Task<QString> bearer();

    BackendEndpoint m_endpoint;
    CancellationSource m_lifetime;
    SupabaseAuth* m_auth = nullptr;
};

// The column list as the table interface wants it: whitespace outside double quotes removed.
QString cleanColumnList(const QString& columns);

} // namespace velnor
