// Any text frame the relay might send: parsing never crashes and yields at most one event.
#include "speech/RelayMessage.h"

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The log lines are written (their formatting is part of what runs) but go nowhere.
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)quiet;

    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<velnor::ASREvent> event = velnor::parseRelayMessage(message);
    if (event && event->kind == velnor::ASREvent::Kind::error && event->error.description().isEmpty()) {
        __builtin_trap(); // an error always has its text
    }
    return 0;
}
