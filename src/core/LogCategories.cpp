/*
 * Defines the logging categories declared in the header. Each name is a subsystem, a dot and a
 * class, so the log sink's splitCategory can split it at the last dot into the journal's SUBSYSTEM
 * and CATEGORY fields.
 */
#include "core/LogCategories.h"

// Qt logging rules filter categories by these names, so renaming one changes which rules apply to
// it.
Q_LOGGING_CATEGORY(lcAppDelegate, "com.velnor.app.AppDelegate")
Q_LOGGING_CATEGORY(lcQA, "com.velnor.app.QA")
Q_LOGGING_CATEGORY(lcQAClient, "com.velnor.app.QAClient")
Q_LOGGING_CATEGORY(lcHotkeyManager, "com.velnor.app.HotkeyManager")
Q_LOGGING_CATEGORY(lcEdge, "com.velnor.app.Edge")
Q_LOGGING_CATEGORY(lcAuth, "com.velnor.app.Auth")
Q_LOGGING_CATEGORY(lcEnv, "com.velnor.app.Env")

Q_LOGGING_CATEGORY(lcSTTConfig, "com.velnor.stt.STTConfig")
Q_LOGGING_CATEGORY(lcASRClient, "com.velnor.stt.ASRClient")
Q_LOGGING_CATEGORY(lcSTTService, "com.velnor.stt.STTService")
Q_LOGGING_CATEGORY(lcAudioCaptureManager, "com.velnor.stt.AudioCaptureManager")
Q_LOGGING_CATEGORY(lcMicCapture, "com.velnor.stt.MicCapture")
Q_LOGGING_CATEGORY(lcSpeakerCapture, "com.velnor.stt.SpeakerCapture")
Q_LOGGING_CATEGORY(lcAudioDebugger, "com.velnor.stt.AudioDebugger")
Q_LOGGING_CATEGORY(lcDebugStats, "com.velnor.stt.DebugStats")

Q_LOGGING_CATEGORY(lcSessionManager, "com.velnor.session.SessionManager")
