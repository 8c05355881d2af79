// Checks the credentials of backend requests: the "apikey" header (the public key) and the
// signed-in user's bearer access token.
#pragma once

#include "backend/AuthService.h"
#include "core/Expected.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>

namespace velnor::devstack {

struct HttpError {
    int status = 400;
    QString code;
    QString message;
    QHttpServerResponse response() const;
};

class RequestGuard {
public:
    RequestGuard(QByteArray anonKey, const AuthService& auth);

    // Fails with 401 when "apikey" is missing or not the public key.
    Expected<void, HttpError> checkApiKey(const QHttpServerRequest& request) const;
    // The apikey check, then a valid access token in "Authorization: Bearer".
    Expected<AccessClaims, HttpError> signedIn(const QHttpServerRequest& request) const;
    // A valid access token only (the relay's endpoints carry no apikey).
    Expected<AccessClaims, HttpError> bearer(const QHttpServerRequest& request) const;
    std::optional<AccessClaims> claimsOf(const QByteArray& authorizationHeader) const;
    bool isAnonKey(const QByteArray& token) const;

private:
    QByteArray m_anonKey;
    const AuthService& m_auth;
};

} // namespace velnor::devstack
