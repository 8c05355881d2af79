// HS256 JSON Web Tokens: the devstack's access tokens, readable by the client (it reads "exp").
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <optional>

namespace velnor::devstack {

QByteArray signJwt(const QJsonObject& claims, const QByteArray& secret);
// The claims when the token is well formed, HS256, correctly signed and not expired at nowSecs.
std::optional<QJsonObject> verifyJwt(const QByteArray& token, const QByteArray& secret, qint64 nowSecs);

} // namespace velnor::devstack
