// What a solve asks the relay: the question's input (transcript text or a screenshot) and how to answer.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace velnor {

struct QASolveRequest {
    QString sessionId;
    QString inputType;                  // "text" or "image"
    std::optional<QString> context;     // the transcript excerpt; left out when absent
    QStringList existingTitles;         // titles already answered
    std::optional<QString> imageBase64; // the screenshot, standard Base64; left out when absent
    QString codeLanguage;
    QString locale; // e.g. "zh-CN"
};

} // namespace velnor
