#include "audio/CaptureLifecycle.h"

#include "audio/AudioDebugger.h"

namespace velnor {

QCoro::Task<bool> CaptureLifecycle::stop(QPointer<QObject> owner)
{
    if (m_starting) {
        m_startCancel.cancel();
        const OneShot<bool> done = m_startDone;
        co_await done.wait();
        if (!owner) {
            co_return false;
        }
    }
    if (!m_isCapturing) {
        co_return false;
    }
    m_connection.reset(); // stops pulse's thread, and the converters on it go too
    m_debugger.reset();
    m_isCapturing = false;
    co_return true;
}

} // namespace velnor
