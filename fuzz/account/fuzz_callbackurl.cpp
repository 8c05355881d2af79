// Sign-in callback URLs come from outside (any program can open a velnor:// URL): parsing the
// fragment and redacting the URL must hold for any text.
#include "account/CallbackURL.h"

#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto values = velnor::parseCallbackFragment(text);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().isEmpty() || it.value().isEmpty()) {
            __builtin_trap();
        }
    }
    const QUrl url(QStringLiteral("velnor://auth#") + text);
    (void)velnor::redactedCallbackURL(url);
    (void)velnor::strictPercentDecode(text);
    return 0;
}
