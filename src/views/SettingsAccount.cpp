/*
 * Backs the settings panel's account figures with callables injected through Sources, any of which
 * may be absent. load starts the runLoad coroutine. runLoad awaits the billing refresh, reads the
 * stored e-mail, starts loadReferralCode without awaiting it and emits loaded. The referral code
 * arrives later through referralCodeChanged, and copyReferralLink does nothing until it has.
 */
#include "views/SettingsAccount.h"

#include "platform/BrowserLauncher.h"
#include "views/ViewRules.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velnor {

SettingsAccount::SettingsAccount(Sources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
{}

QString SettingsAccount::version() const
{
    // VELNOR_VERSION is a string macro supplied at compile time.
    return QStringLiteral(VELNOR_VERSION);
}

void SettingsAccount::load()
{
    // The returned task is not awaited, so load returns at runLoad's first suspension.
    runLoad();
}

QCoro::Task<> SettingsAccount::runLoad()
{
    // The object can be destroyed while the billing refresh is awaited; the QPointer guard turns
    // that case into an early return instead of a touch of freed members.
    QPointer<SettingsAccount> guard(this);
    if (m_sources.refreshBilling)
        co_await m_sources.refreshBilling();
    if (!guard)
        co_return;
    if (m_sources.storedEmail) {
        const std::optional<QString> email = m_sources.storedEmail();
        // An absent or empty e-mail leaves the previous one in place, and emailChanged fires only
        // on a real change.
        if (email && !email->isEmpty() && *email != m_email) {
            m_email = *email;
            Q_EMIT emailChanged();
        }
    }
    // This is not awaited, so loaded is emitted while the referral code may still be on its way.
    loadReferralCode();
    Q_EMIT loaded();
}

QCoro::Task<> SettingsAccount::loadReferralCode()
{
    if (!m_sources.referralCode)
        co_return;
    QPointer<SettingsAccount> guard(this);
    const std::optional<QString> code = co_await m_sources.referralCode();
    // A failed read keeps any code already loaded rather than clearing it.
    if (!guard || !code)
        co_return;
    if (m_referralCode != code) {
        m_referralCode = code;
        Q_EMIT referralCodeChanged();
    }
}

bool SettingsAccount::openSitePage(const QString& path)
{
    // ViewRules::sitePage builds the URL; with an invalid URL or no browser the method returns
    // false without trying to open anything.
    const QUrl url = ViewRules::sitePage(m_sources.siteURL, path);
    if (!url.isValid() || !m_sources.browser)
        return false;
    return m_sources.browser->openUrl(url);
}

bool SettingsAccount::copyReferralLink()
{
    if (!m_referralCode)
        return false;
    // The code is encoded: a code with "&" or "#" in it must not change the link.
    const QString link = m_sources.siteURL + QStringLiteral("/?ref=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(*m_referralCode));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(link);
    return true;
}

} // namespace velnor
