// What a solve stream delivers: the recognised question, pieces of the answer, and the final record
// with the whole answer, token counts, latency and model.
#pragma once

#include <QString>
#include <cstdint>

namespace velnor {

struct QAQuestion {
    QString title;
    QString body;
    friend bool operator==(const QAQuestion&, const QAQuestion&) = default;
};

struct QAUsage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t latencyMs = 0;
    friend bool operator==(const QAUsage&, const QAUsage&) = default;
};

struct QASolveResponse {
    QAQuestion question;
    QString answerMarkdown;
    QAUsage usage;
    QString model;
    friend bool operator==(const QASolveResponse&, const QASolveResponse&) = default;
};

struct QASolveStreamEvent {
    enum class Kind { question, answerDelta, done };

    Kind kind = Kind::question;
    QAQuestion question;      // question
    QString delta;            // answerDelta
    QASolveResponse response; // done

    static QASolveStreamEvent makeQuestion(QAQuestion question)
    {
        return {Kind::question, std::move(question), {}, {}};
    }
    static QASolveStreamEvent makeAnswerDelta(QString delta)
    {
        return {Kind::answerDelta, {}, std::move(delta), {}};
    }
    static QASolveStreamEvent makeDone(QASolveResponse response)
    {
        return {Kind::done, {}, {}, std::move(response)};
    }

    friend bool operator==(const QASolveStreamEvent&, const QASolveStreamEvent&) = default;
};

} // namespace velnor
