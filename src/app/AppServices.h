// The services of the app, built once and in one place: the sign-in, the settings store and, on first
// use, the transcription service, the session manager, the answer client and state, and the solve flows
// over them. The windowed app and the headless run both take their services from here. Main thread
// only.
#pragma once

#include "account/SupabaseClient.h"
#include "config/STTConfig.h"
#include "platform/BrowserLauncher.h"
#include "session/SessionManager.h"
#include "solve/SolveFlows.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace velnor {

class ASRRuntimeConfigStore;
class HotkeyBindings;
class AuthCoordinator;
class QAClient;
class QAState;
class STTService;

// What the services are built from. fromProcess() gives the app's own: env.json, the process's
// backend client and the user's settings; tests point them elsewhere.
struct AppServicesSetup {
    SupabaseClient* backend = nullptr;
    // The signed-in user's access token as stored; called from any thread.
    std::function<QString()> accessToken;
    QString relayURL;
    QString siteURL;
    STTConfig sttConfig;
    // The user's choices (meeting language, code language, auto-solve).
    std::unique_ptr<QSettings> configSettings;
    // The user's hotkeys; the same file as configSettings when null.
    std::unique_ptr<QSettings> hotkeySettings;
    // Where the session manager keeps the pending session and the remaining minutes.
    std::function<std::unique_ptr<QSettings>()> sessionSettings;
    std::unique_ptr<BrowserLauncher> browser;
    SolveFlows::ScreenshotFunction screenshot;
    SessionManagerOptions sessionOptions;
    SolveFlowsOptions solveOptions;
    // The process-wide manager when null.
    QNetworkAccessManager* network = nullptr;

    static AppServicesSetup fromProcess();
};

class AppServices : public QObject {
    Q_OBJECT

public:
    explicit AppServices(AppServicesSetup setup, QObject* parent = nullptr);
    ~AppServices() override;

    AuthCoordinator* authCoordinator() const { return m_auth; }
    ASRRuntimeConfigStore* configStore() const { return m_configStore; }
    HotkeyBindings* hotkeyBindings() const { return m_hotkeyBindings; }
    BrowserLauncher* browser() const { return m_setup.browser.get(); }
    SupabaseClient* backend() const { return m_backend; }
    const QString& siteURL() const { return m_setup.siteURL; }

    // Created on first use and kept for the whole run.
    STTService* sttService();
    SessionManager* sessionManager();
    QAClient* qaClient();
    QAState* qaState();
    SolveFlows* solveFlows();
    // For the way out, after the event loop has ended: cancels the loops that outlive a recording (the
    // auto-judge loop) and the backend calls in flight, without creating anything, and delivers the
    // wake-ups, so every waiting coroutine returns and frees its frame before the exit.
    void finishPendingWork();

    bool isSignedIn() const;

private:
    // The setup as given, with its defaults filled in; its settings have gone to the settings store.
    AppServicesSetup m_setup;
    QPointer<SupabaseClient> m_backend;

    AuthCoordinator* m_auth = nullptr;
    ASRRuntimeConfigStore* m_configStore = nullptr;
    HotkeyBindings* m_hotkeyBindings = nullptr;
    STTService* m_stt = nullptr;
    SessionManager* m_sessionManager = nullptr;
    QAClient* m_qaClient = nullptr;
    QAState* m_qaState = nullptr;
    SolveFlows* m_solveFlows = nullptr;
};

} // namespace velnor
