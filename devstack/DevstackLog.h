// The devstack's log categories (the development server logs to stderr, never tokens or keys).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDevstack)
Q_DECLARE_LOGGING_CATEGORY(lcDevstackRelay)
