// The models' types as QML knows them. The models stay free of QML; the views' module names them here.
#pragma once

#include "account/AuthCoordinator.h"
#include "config/ASRRuntimeConfig.h"
#include "config/ASRRuntimeConfigStore.h"
#include "config/HotkeyBindings.h"
#include "core/UserFacingAlert.h"
#include "qa/QAEntryModel.h"
#include "qa/QAState.h"
#include "qa/QAStatus.h"
#include "qa/ThumbnailPreview.h"
#include "session/BillingResponses.h"
#include "session/RecordingState.h"
#include "session/SessionManager.h"
#include "speech/TranscriptModel.h"

#include <QtQml/qqml.h>

namespace velnor::published {

// Each Foreign gadget names an existing model class for QML without adding QML macros to the
// model. Uncreatable types can be used when QML is handed an instance, but QML cannot construct
// one; the string is the error QML reports if it tries.
struct QAStateForeign {
    Q_GADGET
    QML_FOREIGN(velnor::QAState)
    QML_NAMED_ELEMENT(QAState)
    QML_UNCREATABLE("the application's answer state")
};

struct QAEntryModelForeign {
    Q_GADGET
    QML_FOREIGN(velnor::QAEntryModel)
    QML_NAMED_ELEMENT(QAEntryModel)
    QML_UNCREATABLE("owned by QAState")
};

struct TranscriptModelForeign {
    Q_GADGET
    QML_FOREIGN(velnor::TranscriptModel)
    QML_NAMED_ELEMENT(TranscriptModel)
    QML_UNCREATABLE("owned by the transcription service")
};

struct ASRRuntimeConfigStoreForeign {
    Q_GADGET
    QML_FOREIGN(velnor::ASRRuntimeConfigStore)
    QML_NAMED_ELEMENT(ASRRuntimeConfigStore)
    QML_UNCREATABLE("the application's settings store")
};

struct HotkeyBindingsForeign {
    Q_GADGET
    QML_FOREIGN(velnor::HotkeyBindings)
    QML_NAMED_ELEMENT(HotkeyBindings)
    QML_UNCREATABLE("the application's hotkey table")
};

// All seven object types named in this file are uncreatable; C++ makes them and hands them to the
// views.
struct AuthCoordinatorForeign {
    Q_GADGET
    QML_FOREIGN(velnor::AuthCoordinator)
    QML_NAMED_ELEMENT(AuthCoordinator)
    QML_UNCREATABLE("the application's login coordinator")
};

struct SessionManagerForeign {
    Q_GADGET
    QML_FOREIGN(velnor::SessionManager)
    QML_NAMED_ELEMENT(SessionManager)
    QML_UNCREATABLE("the application's session manager")
};

namespace RecordingStateForeign {
// This is a namespace rather than a gadget because velnor::recording is itself a namespace.
// QML_FOREIGN_NAMESPACE exposes it under the name RecordingState.
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(velnor::recording)
QML_NAMED_ELEMENT(RecordingState)
} // namespace RecordingStateForeign

// Value types, unlike the object types above, are passed to QML by value. Their QML names start
// with a lower-case letter, as QML requires for value types.
struct BillingStatusResponseForeign {
    Q_GADGET
    QML_FOREIGN(velnor::BillingStatusResponse)
    QML_VALUE_TYPE(billingStatusResponse)
};

struct QAStatusForeign {
    Q_GADGET
    QML_FOREIGN(velnor::QAStatus)
    QML_VALUE_TYPE(qaStatus)
};

struct ThumbnailPreviewForeign {
    Q_GADGET
    QML_FOREIGN(velnor::ThumbnailPreview)
    QML_VALUE_TYPE(thumbnailPreview)
};

struct ASRRuntimeConfigForeign {
    Q_GADGET
    QML_FOREIGN(velnor::ASRRuntimeConfig)
    QML_VALUE_TYPE(asrRuntimeConfig)
};

// Alerts reach QML this way as values, so a view holds its own instance of each alert it receives.
struct UserFacingAlertForeign {
    Q_GADGET
    QML_FOREIGN(velnor::UserFacingAlert)
    QML_VALUE_TYPE(userFacingAlert)
};

} // namespace velnor::published
