// One line of the transcript: created with its id, revised while the relay may still change it.
#pragma once

#include "speechtypes/TranscriptSource.h"

#include <QString>
#include <QUuid>

namespace velnor {

struct TranscriptMessage {
    QUuid id = QUuid::createUuid();
    TranscriptSource source = TranscriptSource::mic;
    QString content;
    bool isFinal = false;

    static TranscriptMessage create(TranscriptSource source, QString content, bool isFinal)
    {
        return TranscriptMessage{QUuid::createUuid(), source, std::move(content), isFinal};
    }

    friend bool operator==(const TranscriptMessage&, const TranscriptMessage&) = default;
};

} // namespace velnor
