// The settings panel on a real X server: rows signed in and out, the plan badge and subscription button,
// the balance, the menus, Auto Solve stored at once, the referral copy, the site pages and the load step.
#include "StandInSession.h"
#include "ViewTestKit.h"
#include "WindowTestKit.h"
#include "config/ASRRuntimeConfigStore.h"
#include "platform/BrowserLauncher.h"
#include "session/BillingServiceProtocol.h"
#include "session/SessionManager.h"
#include "views/PanelActions.h"
#include "views/SettingsAccount.h"
#include "windows/FloatingPanel.h"
#include "windows/PanelManager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velnor;
using velnor::test::findItem;

namespace {

// Stands in for the system browser: every URL the panel asks to open is appended to opened and
// reported as opened, so tests compare the list against the pages they expect.
class RecordingBrowser : public BrowserLauncher {
public:
    // Returns true every time, so the panel never sees a failed open.
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    // Cleared in init, so each test sees only the pages it caused.
    QList<QUrl> opened;
};

// The billing records a signed-in pro account reads.
class ProBilling : public BillingServiceProtocol {
public:
    // Gives the real SessionManager a pro plan with 125 minutes and a payment provider; 125
    // minutes is 2 × 60 + 5, which realSessionManager expects to read "2h 5m", and the provider
    // makes the button read "Manage Subscription".
    QCoro::Task<Expected<BillingStatusResponse, BackendError>> fetchBillingStatus() override
    {
        BillingStatusResponse status{};
        status.planId = QStringLiteral("pro");
        status.planName = QStringLiteral("Pro");
        status.remainingMinutes = 125;
        status.hasPaymentProvider = true;
        co_return status;
    }
    // Reports no referral record, so this billing service supplies plan and minutes only.
    QCoro::Task<Expected<std::optional<ReferralInfo>, BackendError>> fetchReferralInfo() override
    {
        co_return std::optional<ReferralInfo>();
    }
};

} // namespace

// Each test opens the settings panel through open(); init resets the config file, the recorded
// loads, the browser record and the session before the next test.
class TestSettings : public QObject {
    Q_OBJECT

private:
    // One engine serves every test; it is prepared once in initTestCase.
    QQmlEngine m_engine;
    // Holds settings.ini for the config store and session.ini for realSessionManager.
    QTemporaryDir m_dir;
    // Replaced in init only after the last panel is gone, because a panel may still refer to its
    // manager.
    std::unique_ptr<test::StandInSession> m_session;
    std::unique_ptr<ASRRuntimeConfigStore> m_config;
    std::unique_ptr<SettingsAccount> m_account;
    // Receives the panel's logout and close requests, which sitePagesAndActions counts.
    SettingsActions m_actions;
    RecordingBrowser m_browser;
    // A QPointer, so it turns null once the panel is destroyed; init, cleanupTestCase and
    // realSessionManager wait for that with QTRY_VERIFY.
    QPointer<FloatingPanel> m_panel;
    // What the account's sources were asked for.
    QStringList m_loads;
    std::optional<QString> m_email = QStringLiteral("alex@example.com");
    // The "&" has to be percent-encoded in the referral link, so referralCopy expects "AB%2612".
    std::optional<QString> m_referral = QStringLiteral("AB&12");

    QString settingsPath() const { return m_dir.filePath("settings.ini"); }
    QQuickItem* root() const { return m_panel->rootObject(); }
    // Finds a descendant of the panel's root by object name.
    QQuickItem* item(const char* name) const { return findItem(root(), QString::fromLatin1(name)); }
    QString text(const char* name) const { return item(name)->property("text").toString(); }
    void click(QQuickItem* target) { QVERIFY(test::clickCentre(m_panel, target)); }

    void open(bool signedIn, QObject* sessionManager = nullptr, QSize size = QSize(280, 700))
    {
        // A panel from an earlier open in the same test is closed first; its view was given the
        // account that the assignment below destroys.
        if (m_panel)
            PanelManager::shared().closeAndRemove(QStringLiteral("settings"));
        SettingsAccount::Sources sources;
        // Each source appends its name before it answers, so a test sees both which sources were
        // asked and in what order.
        sources.refreshBilling = [this]() -> QCoro::Task<> {
            m_loads.append("billing");
            co_return;
        };
        sources.storedEmail = [this] {
            m_loads.append("email");
            return m_email;
        };
        sources.referralCode = [this]() -> QCoro::Task<std::optional<QString>> {
            m_loads.append("referral");
            co_return m_referral;
        };
        sources.browser = &m_browser;
        // Base of every page the panel opens and of the referral link: "/pricing", "/profile",
        // "/help", "/terms" and "/?ref=".
        sources.siteURL = "https://velnor.example";
        m_account = std::make_unique<SettingsAccount>(std::move(sources));
        QString error;
        m_panel = test::loadViewPanel(
            m_engine, QStringLiteral("settings"), size, false, QStringLiteral("SettingsWindowView"),
            {{"sessionManager",
              QVariant::fromValue<QObject*>(sessionManager ? sessionManager : &m_session->manager())},
             {"configStore", QVariant::fromValue(m_config.get())},
             {"account", QVariant::fromValue(m_account.get())},
             {"isLoggedIn", signedIn},
             {"actions", QVariant::fromValue(&m_actions)}},
            &error);
        QVERIFY2(m_panel, qPrintable(error));
        // Shown and waited on until exposed, so clicks land on a window the X server has mapped.
        m_panel->setPosition(200, 50);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skips the whole class when there is no X display.
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        test::prepareViewEngine(m_engine);
    }
    void init()
    {
        // Any warning of the views (a failed binding, a type error) fails the test.
        QTest::failOnWarning(QRegularExpression("qrc:/qt/qml/Velnor/Views/"));
        // Deleting the file gives each test a config store with nothing stored.
        QFile::remove(settingsPath());
        m_config = std::make_unique<ASRRuntimeConfigStore>(
            std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat));
        m_loads.clear();
        m_browser.opened.clear();
        // A fresh session manager that has read no plan and knows no minutes, once the last panel is gone.
        if (m_panel)
            PanelManager::shared().closeAndRemove(QStringLiteral("settings"));
        // Waits until the panel is really destroyed before the old session goes, since the view
        // may still refer to its manager.
        QTRY_VERIFY(!m_panel);
        m_session = std::make_unique<test::StandInSession>();
        m_email = QStringLiteral("alex@example.com");
        m_referral = QStringLiteral("AB&12");
    }
    void cleanupTestCase()
    {
        // Same order at the end: panel gone first, then the session.
        PanelManager::shared().closeAndRemove(QStringLiteral("settings"));
        QTRY_VERIFY(!m_panel);
        m_session.reset();
    }

    // Signed out, every account row and action stays hidden, the general controls show, and no
    // source is asked.
    void signedOutShowsNoAccount()
    {
        open(false);
        for (const char* name : {"emailRow", "subscriptionRow", "balanceRow", "referralRow", "logoutButton",
                                 "subscriptionButton", "copyReferralButton"})
            QVERIFY2(!item(name)->isVisible(), name);
        for (const char* name :
             {"languageMenu", "codeLanguageMenu", "autoSolveSwitch", "helpButton", "termsButton"})
            QVERIFY2(item(name)->isVisible(), name);
        QCOMPARE(text("versionLine"), "v0.1.0");
        // Lets any queued load run, so an empty m_loads proves none was started rather than not
        // yet run.
        QCoreApplication::processEvents();
        QCOMPARE(m_loads, QStringList()); // nothing is loaded
    }

    void signedInLoadsInOrder()
    {
        QSignalSpy referral(m_account.get(), &SettingsAccount::referralCodeChanged);
        open(true);
        // QTRY because billing and referral are coroutines that finish after open returns.
        QTRY_COMPARE(m_loads, (QStringList{"billing", "email", "referral"}));
        QCOMPARE(item("emailRow")->property("value").toString(), "alex@example.com");
        QVERIFY(item("logoutButton")->isVisible());
        QVERIFY(m_account->hasReferralCode());
        // Without an e-mail in the stored session the row reads "--".
        m_email.reset();
        open(true);
        // The second open adds its own three loads to the first three: 3 + 3 = 6.
        QTRY_COMPARE(m_loads.size(), 6);
        QCOMPARE(item("emailRow")->property("value").toString(), "--");
    }

    // Rows: the plan read or not, the badge text, the button text (empty when hidden) and the page
    // that button opens.
    void planAndSubscription_data()
    {
        QTest::addColumn<bool>("isPro");
        QTest::addColumn<QVariant>("billing");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("button"); // empty: no button
        QTest::addColumn<QString>("page");
        // The backend could not be reached: the plan is not known, so none is offered as the account's.
        QTest::newRow("no billing read") << false << QVariant() << "UNKNOWN"
                                         << ""
                                         << "";
        QTest::newRow("free plan") << false << QVariant(QVariantMap{{"hasPaymentProvider", false}}) << "FREE"
                                   << "Upgrade to Pro"
                                   << "/pricing";
        QTest::newRow("pro without payment provider")
            << true << QVariant(QVariantMap{{"hasPaymentProvider", false}}) << "PRO"
            << ""
            << "";
        QTest::newRow("pro with payment provider")
            << true << QVariant(QVariantMap{{"hasPaymentProvider", true}}) << "PRO"
            << "Manage Subscription"
            << "/profile";
    }
    void planAndSubscription()
    {
        QFETCH(bool, isPro);
        QFETCH(QVariant, billing);
        QFETCH(QString, badge);
        QFETCH(QString, button);
        QFETCH(QString, page);
        // Only rows with a billing record set one, always with 120 minutes; the "no billing read"
        // row leaves the session with no plan known.
        if (billing.isValid())
            QVERIFY(m_session->setBilling(isPro, billing.toMap().value("hasPaymentProvider").toBool(), 120));
        open(true);
        QCOMPARE(text("planBadgeText"), badge);
        // Gold for pro, translucent white for anything else, including an unknown plan.
        QCOMPARE(item("planBadgeText")->property("color").value<QColor>(),
                 isPro ? QColor(0xff, 0xd7, 0x00) : QColor(255, 255, 255, 179));
        QCOMPARE(item("subscriptionButton")->isVisible(), !button.isEmpty());
        if (button.isEmpty())
            return;
        QCOMPARE(text("subscriptionButtonText"), button);
        click(item("subscriptionButton"));
        QCOMPARE(m_browser.opened, QList<QUrl>{QUrl("https://velnor.example" + page)});
    }

    // Thresholds: 0 minutes is red, 1 to 29 orange, 30 and above the primary colour; 60 minutes
    // reads "1h 0m"; nothing known reads "--".
    void balance_data()
    {
        QTest::addColumn<QVariant>("minutes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        const QColor primary(255, 255, 255, 230);
        QTest::newRow("unknown") << QVariant() << "--" << primary;
        QTest::newRow("0m") << QVariant(0) << "0m" << QColor(0xff, 0x3b, 0x30);
        QTest::newRow("29m") << QVariant(29) << "29m" << QColor(0xff, 0x95, 0x00);
        QTest::newRow("30m") << QVariant(30) << "30m" << primary;
        QTest::newRow("1h 0m") << QVariant(60) << "1h 0m" << primary;
    }
    void balance()
    {
        QFETCH(QVariant, minutes);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        open(true);
        // Billing is set after the panel is open, so the balance must follow a change while shown.
        if (minutes.isValid())
            QVERIFY(m_session->setBilling(false, false, minutes.toLongLong()));
        QCOMPARE(item("balanceText")->property("text").toString(), text);
        QCOMPARE(item("balanceText")->property("color").value<QColor>(), colour);
    }

    void menus()
    {
        // Stored as "EN" yet shown as English and "choice_en" checked, so matching ignores case.
        m_config->setLanguage("EN"); // stored in upper case
        open(true);
        QQuickItem* languages = item("languageMenu");
        QCOMPARE(findItem(languages, "menuCurrent")->property("text").toString(), "English");
        auto* menu = languages->findChild<QObject*>("choiceMenu");
        QVERIFY(menu);
        // QTRY because the menu's entries may not all exist at once; 26 languages are expected.
        QTRY_COMPARE(menu->property("count").toInt(), 26);
        QObject* english = languages->findChild<QObject*>("choice_en");
        QVERIFY(english);
        QVERIFY(english->property("checked").toBool());
        QVERIFY(!languages->findChild<QObject*>("choice_zh")->property("checked").toBool());
        QCOMPARE(languages->findChild<QObject*>("choice_fil")->property("text").toString(), "Filipino");
        // Choosing from the menu sets both languages.
        QMetaObject::invokeMethod(languages->findChild<QObject*>("choice_ja"), "triggered");
        QCOMPARE(m_config->runtimeConfig().sourceLanguage, "ja");
        QCOMPARE(m_config->runtimeConfig().targetLanguage, "ja");
        QCOMPARE(findItem(languages, "menuCurrent")->property("text").toString(), "Japanese");
        // A code outside the list shows in upper case.
        m_config->setLanguage("xx");
        QCOMPARE(findItem(languages, "menuCurrent")->property("text").toString(), "XX");

        QQuickItem* code = item("codeLanguageMenu");
        // Python is what the fresh config store gives before any choice.
        QCOMPARE(findItem(code, "menuCurrent")->property("text").toString(), "Python");
        QTRY_COMPARE(code->findChild<QObject*>("choiceMenu")->property("count").toInt(), 10);
        QMetaObject::invokeMethod(code->findChild<QObject*>("choice_Rust"), "triggered");
        QCOMPARE(m_config->runtimeConfig().codeLanguage, "Rust");
        QVERIFY(code->findChild<QObject*>("choice_Rust")->property("checked").toBool());
    }

    // In the panel's own size the language menu opens dark like the panel, and wholly inside the window:
    // the list is longer than the panel is high, so it scrolls.
    void menuFitsThePanel()
    {
        m_config->setLanguage("en");
        // 400 high is shorter than the 26-entry list, so the menu has to scroll to stay inside the
        // window.
        open(true, nullptr, QSize(280, 400));
        QQuickItem* languages = item("languageMenu");
        auto* menu = languages->findChild<QObject*>("choiceMenu");
        QTRY_COMPARE(menu->property("count").toInt(), 26);
        click(languages);
        QTRY_VERIFY(menu->property("opened").toBool());
        auto* background = menu->property("background").value<QQuickItem*>();
        QVERIFY(background);
        // The menu background's rectangle in window coordinates must lie wholly within 280 × 400.
        const QRectF shown(background->mapToScene({0, 0}), background->size());
        QVERIFY2(QRectF(0, 0, 280, 400).contains(shown), qPrintable(QStringLiteral("menu at %1,%2 %3x%4")
                                                                        .arg(shown.x())
                                                                        .arg(shown.y())
                                                                        .arg(shown.width())
                                                                        .arg(shown.height())));
        QCOMPARE(background->property("color").value<QColor>(), QColor::fromRgba(0xF5262626));
        for (const char* code : {"en", "ar"}) {
            auto* choice = languages->findChild<QQuickItem*>(QStringLiteral("choice_%1").arg(code));
            QVERIFY(choice);
            QCOMPARE(findItem(choice, "choiceText")->property("color").value<QColor>(),
                     QColor::fromRgba(0xE6FFFFFF));
        }
        // Closed and waited on until hidden, so the popup does not outlive the test.
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // Signed in, the rows are taller than the 280 x 400 panel: the title and × stay in place while the rows
    // scroll under them, a scroll bar shows that they do, and scrolled to the end Log Out, the site's pages
    // and the version are in view.
    void signedInRowsScrollUnderAFixedTitle()
    {
        open(true, nullptr, QSize(280, 400));
        QQuickItem* close = item("settingsCloseButton");
        // Recorded before scrolling, to show afterwards that the close button did not move.
        const QPointF closeAt = close->mapToScene({0, 0});
        auto* body = qobject_cast<QQuickItem*>(item("settingsBody"));
        QVERIFY(body);
        // Polled because the content height is known only once the rows are laid out.
        QTRY_VERIFY(body->property("contentHeight").toReal() > body->height());
        QQuickItem* bar = item("settingsScrollBar");
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->property("policy").toInt(), 2); // ScrollBar.AlwaysOn
        QVERIFY(item("settingsMoreBelow")->isVisible());

        // Scrolls to the end: with content 600 high in a 360-high view, contentY becomes 240.
        body->setProperty("contentY", body->property("contentHeight").toReal() - body->height());
        QTRY_VERIFY(body->property("atYEnd").toBool());
        QCOMPARE(close->mapToScene({0, 0}), closeAt);
        // The "more below" fade hides once nothing is left below.
        QVERIFY(!item("settingsMoreBelow")->isVisible());
        const QRectF seen(body->mapToScene({0, 0}), body->size());
        // Each of these items must lie wholly inside the visible body once scrolled to the end.
        for (const char* name : {"logoutButton", "helpButton", "termsButton", "versionLine"}) {
            QQuickItem* row = item(name);
            const QRectF at(row->mapToScene({0, 0}), row->size());
            QVERIFY2(seen.contains(at), name);
        }
    }

    // Signed out, everything fits: no scroll bar, no fade.
    void signedOutFits()
    {
        open(false, nullptr, QSize(280, 400));
        // Signed out, no scroll bar and no fade show at 400 high.
        QVERIFY(!item("settingsScrollBar")->isVisible());
        QVERIFY(!item("settingsMoreBelow")->isVisible());
    }

    void autoSolveIsStoredAtOnce()
    {
        open(true);
        // What the switch does, said in one whole line under it.
        QQuickItem* caption = item("autoSolveCaption");
        QCOMPARE(caption->property("text").toString(),
                 QStringLiteral("Answers questions it hears by itself"));
        // One line and not truncated, so the caption fits the 280-wide panel whole.
        QCOMPARE(caption->property("lineCount").toInt(), 1);
        QVERIFY(!caption->property("truncated").toBool());
        QQuickItem* toggle = item("autoSolveSwitch");
        QVERIFY(!toggle->property("checked").toBool());
        // Off: a faint track, the knob at the left. On: the blue of the panels' main actions, a white knob
        // at the right, so that on is the state that stands out.
        QQuickItem* track = findItem(toggle, "autoSolveTrack");
        QQuickItem* knob = findItem(toggle, "autoSolveKnob");
        QVERIFY(track && knob);
        QCOMPARE(track->property("color").value<QColor>(), QColor::fromRgba(0x1FFFFFFF));
        // Off: the knob's centre lies left of the track's centre.
        QVERIFY(knob->x() + knob->width() / 2 < track->width() / 2);
        click(toggle);
        // Checked straight after the click, with no save step: the store changes at once.
        QVERIFY(m_config->autoSolveEnabled());
        QCOMPARE(track->property("color").value<QColor>(), QColor::fromRgba(0xCC3B82F6));
        QCOMPARE(knob->property("color").value<QColor>(), QColor(Qt::white));
        // Polled because the knob may take time to reach its new place.
        QTRY_VERIFY(knob->x() + knob->width() / 2 > track->width() / 2);
        // Destroying the store and reading the file afresh checks what a later launch would find
        // under "qa_auto_solve".
        m_config.reset(); // as at the next launch
        QSettings stored(settingsPath(), QSettings::IniFormat);
        QCOMPARE(stored.value("qa_auto_solve").toBool(), true);
    }

    void referralCopy()
    {
        // Before the code has loaded nothing reaches the clipboard.
        m_referral.reset();
        open(true);
        // Waits for all three loads, so the click comes after the referral source has answered.
        QTRY_COMPARE(m_loads.size(), 3);
        QGuiApplication::clipboard()->setText("before");
        click(item("copyReferralButton"));
        // The clipboard keeps its earlier text, so the click copied nothing.
        QCOMPARE(QGuiApplication::clipboard()->text(), "before");

        m_referral = QStringLiteral("AB&12");
        open(true);
        QTRY_VERIFY(m_account->hasReferralCode());
        click(item("copyReferralButton"));
        // The "&" of "AB&12" becomes "%26" in the link.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), "https://velnor.example/?ref=AB%2612");
    }

    // The real session manager: the last known minutes first, then the billing record the load step reads.
    void realSessionManager()
    {
        auto settings = std::make_unique<QSettings>(m_dir.filePath("session.ini"), QSettings::IniFormat);
        // The manager starts from these 29 stored minutes before any billing read.
        settings->setValue(SessionManager::kRemainingMinutesKey, 29);
        SessionManager manager(nullptr, nullptr, std::make_shared<ProBilling>(), std::move(settings));
        // Opened signed out first, to check the panel loads with the real manager at all.
        open(false, &manager);
        QCOMPARE(text("versionLine"), "v0.1.0");
        m_account.reset();
        PanelManager::shared().closeAndRemove(QStringLiteral("settings"));

        // Only billing, browser and site are given; no e-mail or referral source is set.
        SettingsAccount::Sources sources;
        sources.refreshBilling = [&manager]() -> QCoro::Task<> { co_await manager.refreshBillingStatus(); };
        sources.browser = &m_browser;
        sources.siteURL = "https://velnor.example";
        m_account = std::make_unique<SettingsAccount>(std::move(sources));
        // The spy exists before the view loads, so a load that finishes during loading is still
        // counted.
        QSignalSpy loaded(m_account.get(), &SettingsAccount::loaded);
        QString error;
        m_panel = test::loadViewPanel(m_engine, QStringLiteral("settings"), QSize(280, 700), false,
                                      QStringLiteral("SettingsWindowView"),
                                      {{"sessionManager", QVariant::fromValue<QObject*>(&manager)},
                                       {"configStore", QVariant::fromValue(m_config.get())},
                                       {"account", QVariant::fromValue(m_account.get())},
                                       {"isLoggedIn", true},
                                       {"actions", QVariant::fromValue(&m_actions)}},
                                      &error);
        QVERIFY2(m_panel, qPrintable(error));
        // The cached 29 minutes show, orange with a FREE badge, only while the load has not
        // finished; if it already has, this step is skipped.
        if (loaded.isEmpty()) {
            QCOMPARE(text("balanceText"), "29m");
            QCOMPARE(item("balanceText")->property("color").value<QColor>(), QColor(0xff, 0x95, 0x00));
            QCOMPARE(text("planBadgeText"), "FREE");
        }
        // Passes when the load has already signalled once, and otherwise waits for it.
        QVERIFY(loaded.count() == 1 || loaded.wait());
        // ProBilling's 125 minutes now replace the stored 29.
        QCOMPARE(text("balanceText"), "2h 5m");
        QCOMPARE(text("planBadgeText"), "PRO");
        QVERIFY(item("subscriptionButton")->isVisible());
        QCOMPARE(text("subscriptionButtonText"), "Manage Subscription");
        // Closed here because the manager is a local that ends with this test.
        PanelManager::shared().closeAndRemove(QStringLiteral("settings"));
        QTRY_VERIFY(!m_panel);
    }

    // Help and terms open site pages; logout and close only signal the actions object.
    void sitePagesAndActions()
    {
        open(true);
        QSignalSpy logout(&m_actions, &SettingsActions::logoutRequested);
        QSignalSpy close(&m_actions, &SettingsActions::closeRequested);
        click(item("helpButton"));
        click(item("termsButton"));
        click(item("logoutButton"));
        click(item("settingsCloseButton"));
        // Only two pages, in click order: logout and close open nothing.
        QCOMPARE(m_browser.opened,
                 (QList<QUrl>{QUrl("https://velnor.example/help"), QUrl("https://velnor.example/terms")}));
        QCOMPARE(logout.count(), 1);
        QCOMPARE(close.count(), 1);
    }
};

// Builds the test executable's main for this class.
VELNOR_WINDOW_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
