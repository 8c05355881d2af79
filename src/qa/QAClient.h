// The client of the relay's question answering: judge (does the transcript hold a question worth
// answering?) and solve (answer it, streamed as server-sent events).
//
// Threading: lives on the main thread with the shared network access manager; calls are
// independent and may overlap.
#pragma once

#include "core/AsyncStream.h"
#include "core/Cancellation.h"
#include "core/Expected.h"
#include "qa/QAClientError.h"
#include "qa/QASolveRequest.h"
#include "qa/QASolveStreamEvent.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QNetworkAccessManager;

namespace velnor {

// The events of one solve, in order. An error is the last element: the stream is finished right
// after it. A stream that ends without an error ended normally.
using QASolveStream = AsyncStream<Expected<QASolveStreamEvent, QAClientError>>;

class QAClient : public QObject {
    Q_OBJECT

public:
    // The signed-in user's current access token, or an empty text when nobody is signed in.
    using AccessTokenProvider = std::function<QString()>;

    // The longest answer taken, in characters: far beyond any real answer. A longer one stops the
    // request and ends the stream with QAClientError::answerTooLong.
    static constexpr qsizetype kMaxAnswerLength = 1024 * 1024;

    // relayURL is the relay's base URL (its path and query are not used).
    QAClient(QNetworkAccessManager* network, QString relayURL, AccessTokenProvider accessToken,
             QObject* parent = nullptr);

    // POST /qa/judge: whether the context holds a question to answer. Cancelling token aborts the
    // request (a transport error).
    QCoro::Task<Expected<bool, QAClientError>>
    judge(QString sessionId, QString context, QStringList existingTitles, CancellationToken token = {});

    // POST /qa/solve: returns at once; the request runs on its own and fills the stream. A consumer
    // that stops reading does not stop it; cancelling token does: the request is aborted and the
    // stream ends (normally, once the answer has begun; with the cancellation error before that).
    // The request is closed as soon as "done" has arrived.
    QASolveStream solve(QASolveRequest request, CancellationToken token = {});

private:
    Expected<QNetworkRequest, QAClientError> buildRequest(const QString& path, bool eventStream) const;

    QPointer<QNetworkAccessManager> m_network;
    QString m_relayURL;
    AccessTokenProvider m_accessToken;
};

} // namespace velnor
