// The devstack's settings, from its command line (kept stable: scripts and tests drive it) and
// its environment (secrets never travel on the command line).
#pragma once

#include "core/Expected.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QStringList>
#include <optional>

namespace velnor::devstack {

struct DevstackOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0; // 0: any free port
    QString dbPath;   // a file, or ":memory:"
    QByteArray anonKey;
    QByteArray jwtSecret;
    qint64 accessTtlSecs = 3600;
    double timeScale = 1.0;
    qint64 silentAfterSecs = 120;
    int idleTimeoutSecs = 60; // idle connections are closed after this
    QString demoEmail = QStringLiteral("demo@velnor.local");
    QString demoPlan = QStringLiteral("pro");
    bool demoPlanGiven = false;
    std::optional<qint64> demoMinutes;

    // Relay
    QString recognizer = QStringLiteral("pocketsphinx"); // or "scripted", "openai"
    QStringList script;                                  // lines the scripted recogniser says
    QString sphinxModelDir = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    // The language model pocketsphinx decodes with: "interview" (built from the devstack's corpus:
    // interview.lm and interview.dict in interviewModelDir, with a little of the general model mixed
    // in), "interview-only" (without it) or "general" (the one beside the acoustic model).
    QString sphinxLm = QStringLiteral("interview");
    QString interviewModelDir = QStringLiteral(VELNOR_DEVSTACK_BUILT_MODEL_DIR);
    // The openai recogniser: an OpenAI-compatible transcriptions endpoint, its model, its key.
    QString transcribeUrl;
    QString transcribeModel = QStringLiteral("whisper-1");
    QByteArray transcribeKey;
    int transcribeTimeoutSecs = 30;
    QString answerEngine; // "offline", "openai"; empty: openai when configured, else offline
    QString openaiUrl;
    QString openaiModel = QStringLiteral("gpt-4o-mini");
    QString
        keepScreenshotsDir; // where each screenshot a solve receives is written, for checking it; empty: none
    QByteArray openaiKey;
};

// The state folder of the devstack: $XDG_STATE_HOME (or ~/.local/state) + "/velnor/devstack".
QString devstackStateDir();

// Parses the command line; --help and --version print and exit. Errors name the bad option.
Expected<DevstackOptions, QString> parseDevstackOptions(const QStringList& arguments,
                                                        const QProcessEnvironment& environment);

} // namespace velnor::devstack
