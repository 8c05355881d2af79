/*
 * Defines the two devstack log categories, the relay's nested beneath.
 */
#include "DevstackLog.h"

Q_LOGGING_CATEGORY(lcDevstack, "com.velnor.devstack")
Q_LOGGING_CATEGORY(lcDevstackRelay, "com.velnor.devstack.Relay")
