// Small builders for the devstack's replies: JSON, JSON errors ({"error": code}) and HTML pages.
#pragma once

#include <QHttpServerResponse>
#include <QJsonObject>
#include <QString>

namespace velnor::devstack {

QHttpServerResponse jsonReply(const QJsonObject& body, int status = 200);
QHttpServerResponse jsonReply(const QJsonArray& body, int status = 200);
// {"error": code} plus "message" when one is given.
QHttpServerResponse jsonError(int status, const char* code, const QString& message = {});
QHttpServerResponse htmlPage(const QString& title, const QString& bodyHtml, int status = 200);
QString htmlEscape(const QString& text);

} // namespace velnor::devstack
