// Answers with no outside service: a deterministic, clearly labelled demo answer (a title from
// the question, prose, and a code block in the asked language), streamed in small pieces.
#pragma once

#include "relay/AnswerEngine.h"

namespace velnor::devstack {

class OfflineAnswerEngine final : public AnswerEngine {
public:
    // One piece of the answer every pieceIntervalMs.
    explicit OfflineAnswerEngine(int pieceIntervalMs = 15);

    void judge(const JudgeRequest& request, QObject* context,
               std::function<void(Expected<bool, QString>)> done) override;
    void solve(const SolveRequest& request, SolveSink* sink) override;

    // The answer's Markdown for a question (also used by tests).
    static QString answerMarkdown(const QString& title, const QString& codeLanguage);

private:
    int m_pieceIntervalMs;
};

} // namespace velnor::devstack
