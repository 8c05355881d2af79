#include "site/SiteRoutes.h"

#include "DevstackLog.h"
#include "backend/Backend.h"
#include "http/HttpLog.h"
#include "http/HttpReply.h"
#include "http/HttpServer.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace velnor::devstack {

namespace {
// The app's one-time value for a sign-in it started: carried through the form and back in the link.
// Anything but a short base64url text is not one and is dropped.
QString signInState(const QString& text)
{
    // Example: "Ab_9-x" is kept, while "abc=", "a.b" or an empty text become the empty string, and
    // then the link gets no state field.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(text).hasMatch() ? text : QString();
}

QString loginForm(const QString& email, const QString& referralCode, const QString& state,
                  const QString& error)
{
    QString html;
    if (!error.isEmpty()) {
        // The error line goes above the form, in red.
        html += QStringLiteral("<p style=\"color:#b00\">%1</p>\n").arg(htmlEscape(error));
    }
    html += QStringLiteral(
                "<p>This is the local development server. Signing in needs no password: the account is "
                "created on first use.</p>\n"
                "<form method=\"post\" action=\"/login\">\n"
                "<p><label>E-mail <input type=\"email\" name=\"email\" value=\"%1\" required></label></p>\n"
                "<input type=\"hidden\" name=\"ref\" value=\"%2\">\n"
                "<input type=\"hidden\" name=\"state\" value=\"%3\">\n"
                "<input type=\"hidden\" name=\"show_link\" value=\"1\">\n"
                "<p><button type=\"submit\">Sign in and return to Velnor</button></p>\n</form>")
                .arg(htmlEscape(email), htmlEscape(referralCode), htmlEscape(state));
    return html;
}

bool plausibleEmail(const QString& email)
{
    // It requires exactly one "@", no whitespace, and at least one character on each side: "a@b"
    // passes, but "a@b@c", "a b@c" and "@b" fail.
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

HttpResponse signIn(Backend& backend, const HttpRequest& request)
{
    QByteArray form = request.body();
    // URL-encoded forms send spaces as "+". They are turned into spaces before decoding, so a real
    // plus sent as "%2B" survives: "a+b%2Bc" reads as "a b+c".
    form.replace('+', ' ');
    const QUrlQuery fields(QString::fromUtf8(form));
    const QString email = fields.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).trimmed();
    const QString referralCode = fields.queryItemValue(QStringLiteral("ref"), QUrl::FullyDecoded).trimmed();
    const QString state = signInState(fields.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    if (!plausibleEmail(email)) {
        // Echoed back only while it could be an address.
        return htmlPage(QStringLiteral("Sign in"),
                        loginForm(email.size() <= 254 ? email : QString(), clipped(referralCode), state,
                                  QStringLiteral("Please enter an e-mail address.")),
                        400);
    }
    // A user the backend cannot give, or a sign-in that fails for them, both end here in the 500
    // page with what was typed echoed back.
    const auto user = backend.userForSignIn(email, referralCode);
    const auto pair = user ? backend.auth().signIn(*user) : std::nullopt;
    if (!pair) {
        return htmlPage(QStringLiteral("Sign in"),
                        loginForm(email, referralCode, state, QStringLiteral("Signing in failed.")), 500);
    }
    qCInfo(lcDevstack).noquote() << "signed in" << printable(email);
    // The tokens go in the fragment, and each is percent-encoded so an "&" or "=" inside one
    // cannot split or add a field; expires_in is filled in by a second arg as a number.
    QString location =
        QStringLiteral("velnor://auth#access_token=%1&refresh_token=%2&expires_in=%3&token_type=bearer")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(pair->accessToken)),
                 QString::fromLatin1(QUrl::toPercentEncoding(pair->refreshToken)))
            .arg(pair->expiresIn);
    // The app takes a link without it only while a sign-in it started waits.
    if (!state.isEmpty()) {
        // The state needs no encoding: signInState lets only letters, digits, "_" and "-" through.
        location += QStringLiteral("&state=") + state;
    }
    // The form of the sign-in page asks for a page: a browser that has nothing registered for
    // velnor:// would leave the user without the link. Other callers get the redirect.
    if (fields.queryItemValue(QStringLiteral("show_link")) == QLatin1String("1")) {
        // The link is HTML-escaped twice over, in the textarea and the href, as its "&" separators
        // would otherwise be read as entities.
        HttpResponse page = htmlPage(
            QStringLiteral("Signed in"),
            QStringLiteral(
                "<p>Signed in as %1. Hand this link to Velnor:</p>\n"
                "<p><textarea id=\"link\" rows=\"4\" cols=\"80\" readonly "
                "onfocus=\"this.select()\">%2</textarea>"
                "</p>\n"
                "<p><a href=\"%2\">Open in Velnor</a> (when your desktop knows the velnor:// link type)</p>\n"
                "<p>In a terminal: <code>velnor --headless --sign-in -</code>, then paste the link and press "
                "Enter. Or save it in a file only you can read and run <code>velnor --headless --sign-in "
                "FILE</code>. The link signs you in: do not share it.</p>")
                .arg(htmlEscape(email), htmlEscape(location)));
        // The page holds live tokens, so it must not be cached.
        page.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
        return page;
    }
    // 303 makes the browser follow the Location with a GET, not repeat the POST.
    HttpResponse response(QByteArrayLiteral("text/html; charset=utf-8"),
                          QByteArrayLiteral("<!doctype html><p>Returning to Velnor…</p>\n"), 303);
    // Every part of the location is ASCII (fixed text, percent-encoded tokens, digits, base64url
    // state), so the Latin-1 conversion loses nothing.
    response.addHeader(QByteArrayLiteral("Location"), location.toLatin1());
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    return response;
}

void page(HttpServer& server, const QString& path, const QString& title, const QString& body)
{
    // title and body are captured by value, so the route keeps its own copies after the caller's
    // strings are gone.
    server.route(HttpRequest::Method::Get, path,
                 [title, body](const HttpRequest&) { return htmlPage(title, body); });
}
} // namespace

void addSiteRoutes(HttpServer& server, Backend& backend)
{
    using M = HttpRequest::Method;
    server.route(M::Get, QStringLiteral("/login"), [&backend](const HttpRequest& r) {
        // No state here becomes no hidden state, and so no state in the link later.
        const QString referralCode = r.query().queryItemValue(QStringLiteral("ref"), QUrl::FullyDecoded);
        const QString state =
            signInState(r.query().queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
        return htmlPage(QStringLiteral("Sign in"),
                        loginForm(backend.config().demoEmail, clipped(referralCode), state, {}));
    });
    // The referral link: the site with ?ref=CODE, passed on to the sign-in page.
    server.route(M::Get, QStringLiteral("/"), [](const HttpRequest& r) {
        const QString referralCode = r.query().queryItemValue(QStringLiteral("ref"), QUrl::FullyDecoded);
        QUrlQuery query;
        if (!referralCode.isEmpty()) {
            // The code is percent-encoded before it is added, and the whole link is HTML-escaped
            // when it goes into the href.
            query.addQueryItem(QStringLiteral("ref"),
                               QString::fromLatin1(QUrl::toPercentEncoding(referralCode)));
        }
        // Without a code, the link is plain "/login" with no empty "?".
        const QString login = query.isEmpty()
                                  ? QStringLiteral("/login")
                                  : QStringLiteral("/login?") + query.toString(QUrl::FullyEncoded);
        return htmlPage(
            QStringLiteral("Velnor"),
            QStringLiteral("<p>Your meeting and interview assistant. <a href=\"%1\">Sign in</a></p>")
                .arg(htmlEscape(login)));
    });
    server.route(M::Post, QStringLiteral("/login"),
                 [&backend](const HttpRequest& r) { return signIn(backend, r); });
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
