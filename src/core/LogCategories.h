// The logging categories of Velnor: one per logger, named subsystem + "." + category.
#pragma once

#include <QLoggingCategory>

// com.velnor.app
Q_DECLARE_LOGGING_CATEGORY(lcAppDelegate)
Q_DECLARE_LOGGING_CATEGORY(lcQA)
Q_DECLARE_LOGGING_CATEGORY(lcQAClient)
Q_DECLARE_LOGGING_CATEGORY(lcHotkeyManager)
Q_DECLARE_LOGGING_CATEGORY(lcEdge)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcEnv)

// com.velnor.stt
Q_DECLARE_LOGGING_CATEGORY(lcSTTConfig)
Q_DECLARE_LOGGING_CATEGORY(lcASRClient)
Q_DECLARE_LOGGING_CATEGORY(lcSTTService)
Q_DECLARE_LOGGING_CATEGORY(lcAudioCaptureManager)
Q_DECLARE_LOGGING_CATEGORY(lcMicCapture)
Q_DECLARE_LOGGING_CATEGORY(lcSpeakerCapture)
Q_DECLARE_LOGGING_CATEGORY(lcAudioDebugger)
Q_DECLARE_LOGGING_CATEGORY(lcDebugStats)

// com.velnor.session
Q_DECLARE_LOGGING_CATEGORY(lcSessionManager)
