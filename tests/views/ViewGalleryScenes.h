// The panels in their main states with sample data: what the gallery saves as pictures.
#pragma once

#include "StandInSession.h"
#include "config/ASRRuntimeConfigStore.h"
#include "config/HotkeyBindings.h"
#include "qa/QAState.h"
#include "views/PanelActions.h"
#include "windows/FloatingPanel.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QRect>
#include <QTemporaryDir>
#include <memory>

namespace velnor {
class SettingsAccount;
class TranscriptModel;
} // namespace velnor

namespace velnor::test {

class GalleryScene : public QObject {
    Q_OBJECT

public:
    GalleryScene();
    ~GalleryScene() override;

    bool build(const QString& state, QString* error);
    // Shows the panel; ready() follows once it has settled.
    void start();
    // The screen rectangle to save.
    QRect captureRect() const;

    // What the scene is made of, for tests that act on it.
    FloatingPanel* panel() const { return m_panel; }
    StandInSession& session() { return *m_session; }
    QAState& qaState() const { return *m_qa; }
    TranscriptModel& transcripts() const { return *m_transcripts; }
    ControlBarActions& barActions() { return m_barActions; }
    SettingsActions& settingsActions() { return m_settingsActions; }
    ASRRuntimeConfigStore& configStore() const { return *m_config; }

Q_SIGNALS:
    void ready();

private:
    // A question answered in full: its title, its body (or none) and the answer's Markdown.
    void addEntry(const char* title, const char* body, const char* answer);
    void fillWorkspace();
    void fillChineseWorkspace();
    QQmlEngine m_engine;
    QTemporaryDir m_dir;
    std::unique_ptr<StandInSession> m_session;
    ControlBarActions m_barActions;
    SettingsActions m_settingsActions;
    std::unique_ptr<QAState> m_qa;
    std::unique_ptr<TranscriptModel> m_transcripts;
    std::unique_ptr<ASRRuntimeConfigStore> m_config;
    std::unique_ptr<HotkeyBindings> m_hotkeys;
    std::unique_ptr<SettingsAccount> m_account;
    QPointer<FloatingPanel> m_panel;
    QString m_state;
};

} // namespace velnor::test
