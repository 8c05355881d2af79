// Which of the workspace's panes show: the tabs and the hotkeys toggle them, never both hidden. It outlives
// the workspace's window, so a panel built again shows the panes as they were.
#pragma once

#include "views/QuestionSelection.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace velnor {

class WorkspacePanes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showTranscript READ showTranscript NOTIFY changed FINAL)
    Q_PROPERTY(bool showQA READ showQA NOTIFY changed FINAL)

public:
    explicit WorkspacePanes(QObject* parent = nullptr);

    bool showTranscript() const { return m_panes.transcript; }
    bool showQA() const { return m_panes.qa; }

    Q_INVOKABLE void toggleTranscript();
    Q_INVOKABLE void toggleQA();
    Q_INVOKABLE void showBoth();

Q_SIGNALS:
    void changed();

private:
    void set(PaneVisibility panes);

    PaneVisibility m_panes;
};

} // namespace velnor
