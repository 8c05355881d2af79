// Reads the relay's JSON replies and event data into their records. Every key is required and must
// have its type; anything else is a decoding error that says which key was wrong.
#pragma once

#include "core/Expected.h"
#include "qa/QAClientError.h"
#include "qa/QASolveStreamEvent.h"

#include <QByteArray>
#include <optional>

namespace velnor::qareply {

// {"should_solve": bool}
Expected<bool, QAClientError> decodeJudge(const QByteArray& json);
// {"title": string, "body": string}
Expected<QAQuestion, QAClientError> decodeQuestion(const QByteArray& json);
// {"delta": string}
Expected<QString, QAClientError> decodeDelta(const QByteArray& json);
// {"question": {...}, "answer_markdown": string, "usage": {...}, "model": string}
Expected<QASolveResponse, QAClientError> decodeSolveResponse(const QByteArray& json);
// {"error": string}: the relay's error text, or nothing when the body is not that.
std::optional<QString> decodeErrorText(const QByteArray& json);

} // namespace velnor::qareply
