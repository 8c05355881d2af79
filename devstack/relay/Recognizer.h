// One speech recogniser for one audio stream (16 kHz s16le mono): audio goes in, partial
// transcripts while an utterance goes on and a final one at its end come out.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace velnor::devstack {

class Recognizer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void feed(const QByteArray& pcm) = 0;
    // Audio fed and not yet recognised, in bytes: what waits for a recogniser that works on a
    // thread of its own.
    virtual qint64 queuedBytes() const { return 0; }

Q_SIGNALS:
    void partialResult(const QString& text);
    void finalResult(const QString& text);
    void failed(const QString& message);
};

} // namespace velnor::devstack
