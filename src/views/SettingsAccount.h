// What the settings panel shows of the signed-in account beyond the session manager's figures: the e-mail
// address and the referral code, loaded each time the panel opens; and the panel's ways out: the site's
// pages in the browser and the referral link on the clipboard. Main thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace velnor {

class BrowserLauncher;

class SettingsAccount : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application with its services")
    // The signed-in user's e-mail address; empty until loaded or when the session has none.
    Q_PROPERTY(QString email READ email NOTIFY emailChanged FINAL)
    // Whether the referral code has loaded (the code itself is not shown).
    Q_PROPERTY(bool hasReferralCode READ hasReferralCode NOTIFY referralCodeChanged FINAL)
    // The application's version, "0.1.0".
    Q_PROPERTY(QString version READ version CONSTANT FINAL)

public:
    struct Sources {
        // Refreshes the billing figures (the session manager publishes them).
        std::function<QCoro::Task<>()> refreshBilling;
        // The e-mail of the stored sign-in, read without a network call.
        std::function<std::optional<QString>()> storedEmail;
        // The user's referral code; none when there is no row or the read failed.
        std::function<QCoro::Task<std::optional<QString>>()> referralCode;
        BrowserLauncher* browser = nullptr;
        QString siteURL;
    };

    explicit SettingsAccount(Sources sources, QObject* parent = nullptr);

    const QString& email() const { return m_email; }
    bool hasReferralCode() const { return m_referralCode.has_value(); }
    const std::optional<QString>& referralCode() const { return m_referralCode; }
    QString version() const;

    // Refreshes the billing figures, then reads the e-mail, then starts reading the referral code.
    Q_INVOKABLE void load();
    // Opens the site's page at path ("/pricing", "/profile", "/help", "/terms") in the browser; false when
    // the site URL is broken or no browser took it.
    Q_INVOKABLE bool openSitePage(const QString& path);
    // Puts site URL + "/?ref=" + code on the clipboard; does nothing before the code has loaded.
    Q_INVOKABLE bool copyReferralLink();

Q_SIGNALS:
    void emailChanged();
    void referralCodeChanged();
    // The load step has run to its end (the referral code may still be on its way).
    void loaded();

private:
    QCoro::Task<> runLoad();
    QCoro::Task<> loadReferralCode();

    Sources m_sources;
    QString m_email;
    std::optional<QString> m_referralCode;
};

} // namespace velnor
