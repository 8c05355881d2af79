// Where the relay's answers come from: judging whether a transcript holds a question worth
// answering, and answering it as a stream of events.
#pragma once

#include "DevstackOptions.h"
#include "core/Expected.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace velnor::devstack {

struct JudgeRequest {
    QString context;
    QStringList existingTitles;
};

struct SolveRequest {
    QString inputType; // "text" or "image"
    QString context;
    QStringList existingTitles;
    QByteArray image; // decoded, for "image"
    QString codeLanguage;
    QString locale;
};

// Receives one solve's events; may be deleted at any time (the client has gone), so engines
// hold it through a QPointer.
class SolveSink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void question(const QString& title, const QString& body) = 0;
    virtual void delta(const QString& text) = 0;
    virtual void done(const QString& model, qint64 inputTokens, qint64 outputTokens) = 0;
    virtual void fail(const QString& message) = 0;
};

class AnswerEngine {
public:
    virtual ~AnswerEngine() = default;
    // Calls done later (never inside the call) unless context is gone by then.
    virtual void judge(const JudgeRequest& request, QObject* context,
                       std::function<void(Expected<bool, QString>)> done) = 0;
    virtual void solve(const SolveRequest& request, SolveSink* sink) = 0;
};

std::unique_ptr<AnswerEngine> makeAnswerEngine(const DevstackOptions& options);

} // namespace velnor::devstack
