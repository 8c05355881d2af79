/*
 * Escapes peer text for the log and limits how many lines of each kind are written per time
 * window.
 */
#include "http/HttpLog.h"

#include "DevstackLog.h"

namespace velnor::devstack {

QString printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C0 controls, DEL, C1 controls and the Unicode line and paragraph separators are escaped;
        // the width 2 is only a minimum, so a newline becomes \x0a but U+2028 becomes \x2028.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if (u == '\\') {
            out += QStringLiteral("\\\\");
        } else {
            out += c;
        }
    }
    return out;
}

LogThrottle::LogThrottle(int linesPerWindow, qint64 windowMs)
    : m_linesPerWindow(linesPerWindow)
    , m_windowMs(windowMs)
{}

bool LogThrottle::allow(const QString& kind)
{
    Window& window = m_windows[kind];
    // A kind's window starts at its first call and restarts at the first call after it has run
    // out; the old window's held count is logged only then.
    if (!window.since.isValid() || window.since.elapsed() >= m_windowMs) {
        if (window.held > 0) {
            qCInfo(lcDevstack).noquote() << window.held << "similar lines not shown:" << kind;
        }
        window.since.start();
        window.lines = 0;
        window.held = 0;
    }
    if (window.lines < m_linesPerWindow) {
        ++window.lines;
        return true;
    }
    // Only the first held line announces the hold: with the defaults, the eleventh call in a
    // window logs it and returns false, and later ones are only counted.
    if (window.held++ == 0) {
        qCInfo(lcDevstack).noquote() << "further similar lines not shown for" << m_windowMs / 1000
                                     << "s:" << kind;
    }
    return false;
}

} // namespace velnor::devstack
