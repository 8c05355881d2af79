/*
 * Builds whole HttpResponse values: compact JSON from an object or array, JSON errors built on
 * that, and a fixed HTML page wrapped around markup from the caller, plus helpers for escaping and
 * clipping text.
 */
#include "http/HttpReply.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velnor::devstack {

HttpResponse jsonReply(const QJsonObject& body, int status)
{
    return HttpResponse(QByteArrayLiteral("application/json"),
                        QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

HttpResponse jsonReply(const QJsonArray& body, int status)
{
    return HttpResponse(QByteArrayLiteral("application/json"),
                        QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

HttpResponse jsonError(int status, const char* code, const QString& message)
{
    // The code is taken as Latin-1; message is added only when it is not empty, so jsonError(404,
    // "not_found") gives {"error":"not_found"}.
    QJsonObject body{{QStringLiteral("error"), QString::fromLatin1(code)}};
    if (!message.isEmpty()) {
        body.insert(QStringLiteral("message"), message);
    }
    return jsonReply(body, status);
}

QString htmlEscape(const QString& text)
{
    return text.toHtmlEscaped();
}

QString clipped(const QString& text, qsizetype maxChars)
{
    // maxChars counts UTF-16 code units: with the default 64, a 70-unit text becomes its first 64
    // units plus "…", 65 in all.
    return text.size() <= maxChars ? text : text.left(maxChars) + QStringLiteral("…");
}

HttpResponse htmlPage(const QString& title, const QString& bodyHtml, int status)
{
    // The escaped title fills both %1 places and bodyHtml goes in unescaped; the two-argument
    // arg() substitutes in one pass, so a "%2" in the title is not replaced by the body.
    const QString page =
        QStringLiteral("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<title>%1 · Velnor (local)</title>"
                       "<style>body{font-family:sans-serif;max-width:34em;margin:3em auto;padding:0 1em;"
                       "line-height:1.5}input,button{font-size:1em;padding:.4em}</style></head>"
                       "<body><h1>%1</h1>\n%2\n<p><small>Velnor local development server</small></p>"
                       "</body></html>\n")
            .arg(htmlEscape(title), bodyHtml);
    return HttpResponse(QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8(), status);
}

} // namespace velnor::devstack
