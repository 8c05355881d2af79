#include "site/SiteRoutes.h"

#include "DevstackLog.h"
#include "backend/Backend.h"
#include "http/HttpReply.h"
#include "http/HttpServer.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace velnor::devstack {

namespace {
QString loginForm(const QString& email, const QString& error)
{
    QString html;
    if (!error.isEmpty()) {
        html += QStringLiteral("<p style=\"color:#b00\">%1</p>\n").arg(htmlEscape(error));
    }
    html += QStringLiteral(
                "<p>This is the local development server. Signing in needs no password: the account is "
                "created on first use.</p>\n"
                "<form method=\"post\" action=\"/login\">\n"
                "<p><label>E-mail <input type=\"email\" name=\"email\" value=\"%1\" required></label></p>\n"
                "<p><button type=\"submit\">Sign in and return to Velnor</button></p>\n</form>")
                .arg(htmlEscape(email));
    return html;
}

bool plausibleEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

QHttpServerResponse signIn(Backend& backend, const QHttpServerRequest& request)
{
    QByteArray form = request.body();
    form.replace('+', ' ');
    const QString email = QUrlQuery(QString::fromUtf8(form))
                              .queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded)
                              .trimmed();
    if (!plausibleEmail(email)) {
        return htmlPage(QStringLiteral("Sign in"),
                        loginForm(email, QStringLiteral("Please enter an e-mail address.")), 400);
    }
    const auto user = backend.userForSignIn(email);
    const auto pair = user ? backend.auth().signIn(*user) : std::nullopt;
    if (!pair) {
        return htmlPage(QStringLiteral("Sign in"), loginForm(email, QStringLiteral("Signing in failed.")),
                        500);
    }
    qCInfo(lcDevstack).noquote() << "signed in" << email;
    const QString location =
        QStringLiteral("velnor://auth#access_token=%1&refresh_token=%2&expires_in=%3&token_type=bearer")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(pair->accessToken)),
                 QString::fromLatin1(QUrl::toPercentEncoding(pair->refreshToken)))
            .arg(pair->expiresIn);
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"),
                                 QByteArrayLiteral("<!doctype html><p>Returning to Velnor…</p>\n"),
                                 QHttpServerResponse::StatusCode::SeeOther);
    response.addHeader(QByteArrayLiteral("Location"), location.toLatin1());
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    return response;
}

void page(HttpServer& server, const QString& path, const QString& title, const QString& body)
{
    server.route(QHttpServerRequest::Method::Get, path,
                 [title, body](const QHttpServerRequest&) { return htmlPage(title, body); });
}
} // namespace

void addSiteRoutes(HttpServer& server, Backend& backend)
{
    using M = QHttpServerRequest::Method;
    server.route(M::Get, QStringLiteral("/login"), [&backend](const QHttpServerRequest&) {
        return htmlPage(QStringLiteral("Sign in"), loginForm(backend.config().demoEmail, {}));
    });
    server.route(M::Post, QStringLiteral("/login"),
                 [&backend](const QHttpServerRequest& r) { return signIn(backend, r); });
    page(server, QStringLiteral("/"), QStringLiteral("Velnor"),
         QStringLiteral("<p>Your meeting and interview assistant. <a href=\"/login\">Sign in</a></p>"));
    page(server, QStringLiteral("/help"), QStringLiteral("Help"),
         QStringLiteral("<p>Start a session from the control bar; the transcript and answers appear in the "
                        "workspace.</p>"));
    page(server, QStringLiteral("/terms"), QStringLiteral("Terms"),
         QStringLiteral("<p>Local development server: no terms apply.</p>"));
    page(server, QStringLiteral("/pricing"), QStringLiteral("Pricing"),
         QStringLiteral(
             "<ul><li>Free: 30 minutes a month</li><li>Pro: 600 minutes a month, $19.99</li></ul>"));
    page(server, QStringLiteral("/profile"), QStringLiteral("Profile"),
         QStringLiteral("<p>Accounts of the local development server have no profile settings.</p>"));
}

} // namespace velnor::devstack
