// The panels in their main states with sample data: what the gallery saves as pictures.
#pragma once

#include "FakeSessionManager.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QRect>
#include <QTemporaryDir>
#include <memory>

namespace velnor {
class ASRRuntimeConfigStore;
class FloatingPanel;
class QAState;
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

Q_SIGNALS:
    void ready();

private:
    void fillWorkspace();
    FloatingPanel* makePanel(const QString& name, QSize size, bool clickThrough, const QString& qmlType,
                             const QVariantMap& properties, QString* error);

    QQmlEngine m_engine;
    QTemporaryDir m_dir;
    FakeSessionManager m_session;
    std::unique_ptr<QAState> m_qa;
    std::unique_ptr<TranscriptModel> m_transcripts;
    std::unique_ptr<ASRRuntimeConfigStore> m_config;
    std::unique_ptr<SettingsAccount> m_account;
    QPointer<FloatingPanel> m_panel;
    QString m_state;
};

} // namespace velnor::test
