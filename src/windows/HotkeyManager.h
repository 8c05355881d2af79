// Global hotkeys: key presses matched against a table while any application has the focus, their actions run
// on the main thread and the presses swallowed, so the focused application never sees them. On X11 every row
// is a set of key grabs on the root window; a process-local key filter also answers while a Velnor window
// has the focus (the only way keys reach Velnor where X11 key grabs cannot work).
#pragma once

#include "windows/X11KeyGrabs.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QObject>
#include <functional>

namespace velnor {

class HotkeyManager : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // One row of the table: the key, exactly the modifiers held with it (lock keys aside) and the action.
    struct Action {
        Qt::Key key = Qt::Key_unknown;
        Qt::KeyboardModifiers modifiers;
        std::function<void()> handler;
    };

    explicit HotkeyManager(QObject* parent = nullptr);
    ~HotkeyManager() override;

    // The process's instance, created on first use.
    static HotkeyManager& shared();

    // Whether global keys can work in this session: true on X11, where no permission is needed.
    static bool isProcessTrusted();

    // The table, first matching row wins. Filled before start().
    QList<Action> actions;

    // Installs the key filter and, when trusted, the key grabs. Once per run.
    void start();
    bool isStarted() const { return m_started; }

    // The row a key with these modifiers runs, or -1.
    static int match(const QList<Action>& actions, Qt::Key key, Qt::KeyboardModifiers modifiers);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void grabRows();
    void run(int row);

    bool m_started = false;
    x11::ModifierMasks m_masks;
    uint16_t m_relevantState = 0;
    // Grabbed (keycode << 16 | modifier state) → row.
    QHash<uint32_t, int> m_grabs;
};

} // namespace velnor
