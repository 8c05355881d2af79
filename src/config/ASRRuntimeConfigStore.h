// The user's persisted speech and answer choices, published for the interface. Reads the settings
// once, at creation; every change is published and stored in the same step. Main thread only.
#pragma once

#include "config/ASRRuntimeConfig.h"

#include <QLocale>
#include <QObject>
#include <QSettings>
#include <chrono>
#include <memory>

namespace velnor {

class ASRRuntimeConfigStore : public QObject {
    Q_OBJECT
    /// The model, provider, meeting languages and code language in effect.
    Q_PROPERTY(velnor::ASRRuntimeConfig runtimeConfig READ runtimeConfig NOTIFY runtimeConfigChanged FINAL)
    /// Whether detected questions are answered without a hotkey.
    Q_PROPERTY(bool autoSolveEnabled READ autoSolveEnabled WRITE setAutoSolveEnabled NOTIFY
                   autoSolveEnabledChanged FINAL)

public:
    static inline const QString kSourceLanguageKey = QStringLiteral("asr_source_language");
    static inline const QString kTargetLanguageKey = QStringLiteral("asr_target_language");
    static inline const QString kCodeLanguageKey = QStringLiteral("asr_code_language");
    static inline const QString kAutoSolveKey = QStringLiteral("qa_auto_solve");
    // The least seconds between two automatic judges asked for by the other party's lines (1 to 60).
    static inline const QString kJudgeSpacingKey = QStringLiteral("qa_judge_min_spacing_sec");
    static constexpr int kDefaultJudgeSpacingSeconds = 4;

    // The user's settings store: organisation and application "Velnor".
    static std::unique_ptr<QSettings> userSettings();
    // The judge spacing stored in settings; the default when none is stored or it is out of range.
    static std::chrono::seconds judgeSpacing(const QSettings& settings);

    // The meeting language a first run starts with: the system's language when it is one of the
    // offered ones (Chinese in a Chinese locale), else English.
    static QString defaultMeetingLanguage(const QLocale& locale, const QStringList& offered);

    // defaultLanguage is the meeting language until the user saves one (none keeps the built-in one).
    explicit ASRRuntimeConfigStore(std::unique_ptr<QSettings> settings = userSettings(),
                                   const QString& defaultLanguage = {}, QObject* parent = nullptr);
    ~ASRRuntimeConfigStore() override;

    ASRRuntimeConfig runtimeConfig() const { return m_config; }
    bool autoSolveEnabled() const { return m_autoSolveEnabled; }

    // Sets the source and then the target language to the same value (two publications), then stores it.
    Q_INVOKABLE void setLanguage(const QString& language);
    Q_INVOKABLE void setCodeLanguage(const QString& codeLanguage);
    void setAutoSolveEnabled(bool enabled);

Q_SIGNALS:
    void runtimeConfigChanged();
    void autoSolveEnabledChanged();

private:
    // QSettings writes changes out itself, when the event loop is next idle and when it goes.
    std::unique_ptr<QSettings> m_settings;
    ASRRuntimeConfig m_config;
    bool m_autoSolveEnabled = false;
};

} // namespace velnor
