// Small builders for the devstack's replies: JSON, JSON errors ({"error": code}) and HTML pages.
#pragma once

#include "http/HttpResponse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace velnor::devstack {

HttpResponse jsonReply(const QJsonObject& body, int status = 200);
HttpResponse jsonReply(const QJsonArray& body, int status = 200);
// {"error": code} plus "message" when one is given.
HttpResponse jsonError(int status, const char* code, const QString& message = {});
HttpResponse htmlPage(const QString& title, const QString& bodyHtml, int status = 200);
QString htmlEscape(const QString& text);
// text as it may be echoed back in a reply or a log: at most maxChars characters, with "…" when cut.
QString clipped(const QString& text, qsizetype maxChars = 64);

} // namespace velnor::devstack
