// Answers through any OpenAI-compatible chat-completions endpoint: judge as one short request,
// solve streamed (the model's first line names the title, the rest is the answer).
#pragma once

#include "relay/AnswerEngine.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace velnor::devstack {

class OpenAiAnswerEngine final : public AnswerEngine {
public:
    OpenAiAnswerEngine(QUrl url, QByteArray key, QString model);

    void judge(const JudgeRequest& request, QObject* context,
               std::function<void(Expected<bool, QString>)> done) override;
    void solve(const SolveRequest& request, SolveSink* sink) override;

private:
    QNetworkReply* post(const QJsonObject& body);

    QUrl m_url;
    QByteArray m_key;
    QString m_model;
    QNetworkAccessManager m_nam;
};

} // namespace velnor::devstack
