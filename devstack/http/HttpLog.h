// What the HTTP front writes to the log about its peers: their text made printable, and repeated
// lines held to a few in a while, so that a client cannot forge log lines or fill the disk.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

namespace velnor::devstack {

// text with control characters (line breaks, escape sequences, NUL, DEL, C1) written as \xNN and
// a backslash as \\.
QString printable(const QString& text);

// Lets through the first lines of each kind in a window and counts the rest; the count is
// logged when the kind comes up again in a later window.
class LogThrottle {
public:
    explicit LogThrottle(int linesPerWindow = 10, qint64 windowMs = 10'000);

    // Whether a line of this kind may be written now. Logs, when it applies, that further lines
    // are held back, or how many were held back in the window before.
    bool allow(const QString& kind);

private:
    struct Window {
        QElapsedTimer since;
        int lines = 0;
        qint64 held = 0;
    };
    int m_linesPerWindow;
    qint64 m_windowMs;
    QHash<QString, Window> m_windows;
};

} // namespace velnor::devstack
