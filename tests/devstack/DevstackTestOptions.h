// The options an in-process devstack of these tests starts from: any free port, an in-memory database,
// fixed keys, the scripted recogniser and offline answers.
#pragma once

#include "DevstackOptions.h"

namespace velnor::test {

inline const QByteArray kDevstackTestSecret = "test-secret-0123456789abcdef";

inline devstack::DevstackOptions devstackTestOptions()
{
    devstack::DevstackOptions options;
    options.port = 0;
    options.dbPath = QStringLiteral(":memory:");
    options.anonKey = "test-anon-key";
    options.jwtSecret = kDevstackTestSecret;
    options.recognizer = QStringLiteral("scripted");
    options.answerEngine = QStringLiteral("offline");
    return options;
}

} // namespace velnor::test
