// Checks the credentials of backend requests: the "apikey" header (the public key) and the
// signed-in user's bearer access token.
#pragma once

#include "backend/AuthService.h"
#include "core/Expected.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

namespace velnor::devstack {

struct HttpError {
    int status = 400;
    QString code;
    QString message;
    HttpResponse response() const;
};

class RequestGuard {
public:
    RequestGuard(QByteArray anonKey, const AuthService& auth);

    // Fails with 401 when "apikey" is missing or not the public key.
    Expected<void, HttpError> checkApiKey(const HttpRequest& request) const;
    // The apikey check, then a valid access token in "Authorization: Bearer".
    Expected<AccessClaims, HttpError> signedIn(const HttpRequest& request) const;
    // A valid access token only (the relay's endpoints carry no apikey).
    Expected<AccessClaims, HttpError> bearer(const HttpRequest& request) const;
    std::optional<AccessClaims> claimsOf(const QByteArray& authorizationHeader) const;
    bool isAnonKey(const QByteArray& token) const;

private:
    QByteArray m_anonKey;
    const AuthService& m_auth;
};

} // namespace velnor::devstack
