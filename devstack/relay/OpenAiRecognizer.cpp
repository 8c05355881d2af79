/*
 * Turns a raw 16 kHz mono 16-bit audio stream into transcripts. feed runs the energy detector and
 * collects each utterance's audio, and send posts it as a WAV file in a multipart form. Each
 * request is recorded in m_pending in the order it was sent. finished stores the text or error on
 * the matching entry. deliver emits results from the front of the list only while the entries
 * there are done, so results come out in speaking order even when replies arrive out of order. At
 * most kMaxPending requests are outstanding.
 */
#include "relay/OpenAiRecognizer.h"

#include "DevstackLog.h"
#include "http/HttpLog.h"
#include "http/HttpReply.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtEndian>

namespace velnor::devstack {

namespace {
// The sample rate written into the WAV header; the audio must already be at this rate.
constexpr int kRate = 16000;

QHttpPart formField(const QByteArray& name, const QByteArray& value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"" + name + "\"");
    part.setBody(value);
    return part;
}

// The ISO 639-1 code of a language tag ("en-US" → "en"), as the transcription API takes it.
QString languageCode(const QString& language)
{
    // Lower-cases the tag, cuts it at the first hyphen or underscore, and keeps the result only if
    // it is two or three letters: "de-DE" gives "de" and "pt_BR" gives "pt". "auto" or an empty
    // tag give an empty code, which leaves the language out of the request.
    QString code = language.trimmed().toLower();
    if (const qsizetype region = code.indexOf(QRegularExpression(QStringLiteral("[-_]"))); region >= 0) {
        code.truncate(region);
    }
    static const QRegularExpression twoOrThree(QStringLiteral("^[a-z]{2,3}$"));
    return twoOrThree.match(code).hasMatch() ? code : QString();
}
} // namespace

OpenAiRecognizer::OpenAiRecognizer(Settings settings, QObject* parent)
    : Recognizer(parent)
    , m_settings(std::move(settings))
{
    // Normalised once here, so every send either uses the bare code or leaves the field out.
    m_settings.language = languageCode(m_settings.language);
}

OpenAiRecognizer::~OpenAiRecognizer()
{
    // What is still on its way is of no use to anyone now.
    for (const Pending& pending : std::as_const(m_pending)) {
        if (pending.reply) {
            // Disconnected before the abort, so a finished signal from the abort does not call
            // back into this object while it is being destroyed.
            pending.reply->disconnect(this);
            pending.reply->abort();
            pending.reply->deleteLater();
        }
    }
}

QByteArray OpenAiRecognizer::wavFile(const QByteArray& pcm)
{
    // A 44-byte RIFF/WAVE header with every field little-endian, followed by the raw samples.
    QByteArray wav(44, '\0');
    char* h = wav.data();
    const auto put32 = [h](int at, quint32 value) { qToLittleEndian<quint32>(value, h + at); };
    const auto put16 = [h](int at, quint16 value) { qToLittleEndian<quint16>(value, h + at); };
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data. Example: 32000 bytes, one second of audio, give 32036.
    put32(4, quint32(36 + pcm.size()));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);        // the format chunk's size
    put16(20, 1);         // PCM
    put16(22, 1);         // mono
    put32(24, kRate);     // samples a second
    put32(28, kRate * 2); // bytes a second
    put16(32, 2);         // bytes a frame
    put16(34, 16);        // bits a sample
    std::memcpy(h + 36, "data", 4);
    put32(40, quint32(pcm.size()));
    return wav + pcm;
}

void OpenAiRecognizer::feed(const QByteArray& pcm)
{
    // SpeechStarted resets the buffer, Speech events append their audio, and SpeechEnded sends the
    // collected utterance.
    for (const VadEvent& event : m_vad.feed(pcm)) {
        switch (event.kind) {
        case VadEvent::Kind::SpeechStarted:
            m_utterance.clear();
            break;
        case VadEvent::Kind::Speech:
            m_utterance += event.pcm;
            break;
        case VadEvent::Kind::SpeechEnded:
            // The utterance is sent as soon as it ends, and the buffer is cleared right after so
            // the next one starts empty.
            send(m_utterance);
            m_utterance.clear();
            break;
        }
    }
}

void OpenAiRecognizer::send(const QByteArray& pcm)
{
    // Over the limit, the utterance is dropped instead of queued and reported through failed with
    // the number still waiting.
    if (m_pending.size() >= kMaxPending) {
        qCCritical(lcDevstackRelay).noquote()
            << "transcription: an utterance dropped," << m_pending.size() << "still await their reply";
        Q_EMIT failed(QStringLiteral("The transcription service has not answered the last %1 utterances; "
                                     "this one was dropped")
                          .arg(m_pending.size()));
        return;
    }
    // The form is made on the heap and given the reply as its parent below, so it lives as long as
    // the upload needs it.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArrayLiteral("form-data; name=\"file\"; filename=\"utterance.wav\""));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("audio/wav"));
    file.setBody(wavFile(pcm));
    form->append(file);
    form->append(formField("model", m_settings.model.toUtf8()));
    form->append(formField("response_format", "json"));
    // The language field is sent only when a valid code was derived; otherwise the server decides.
    if (!m_settings.language.isEmpty()) {
        form->append(formField("language", m_settings.language.toUtf8()));
    }

    QNetworkRequest request(m_settings.url);
    if (!m_settings.key.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + m_settings.key);
    }
    // Qt's transfer timeout counts time without data, so a slow upload that keeps moving is not
    // cut off.
    request.setTransferTimeout(m_settings.timeoutMs);
    QNetworkReply* reply = m_nam.post(request, form);
    form->setParent(reply);
    Pending pending;
    pending.reply = reply;
    m_pending.append(pending);
    // The entry is appended before the reply can finish, so finished can always find it by the
    // reply pointer.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

QString OpenAiRecognizer::failure(QNetworkReply* reply, const QByteArray& body) const
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // For a status of 300 or more, the reason comes from the body's error message, collapsed, made
    // printable and clipped to 200 characters; if the body has no message, only the status is
    // given.
    if (status >= 300) {
        // OpenAI's servers and whisper.cpp's put the reason in {"error": {"message"}} or {"error"}.
        const QJsonValue error = QJsonDocument::fromJson(body)[QStringLiteral("error")];
        QString reason = error.isObject() ? error[QStringLiteral("message")].toString() : error.toString();
        reason = clipped(printable(reason.simplified()), 200);
        return reason.isEmpty()
                   ? QStringLiteral("The transcription service answered HTTP %1").arg(status)
                   : QStringLiteral("The transcription service answered HTTP %1: %2").arg(status).arg(reason);
    }
    // Cancellation and timeout are both reported as no answer within the timeout, given in
    // seconds: 30000 ms reads as 30.
    if (reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
        return QStringLiteral("The transcription service did not answer within %1 s")
            .arg(m_settings.timeoutMs / 1000.0);
    }
    // Other failures name the endpoint without its user info or query, so credentials in the URL
    // do not appear in the message.
    return QStringLiteral("The transcription service at %1 failed: %2")
        .arg(m_settings.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery), reply->errorString());
}

void OpenAiRecognizer::finished(QNetworkReply* reply)
{
    // deleteLater keeps the reply readable for the rest of this call.
    reply->deleteLater();
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [reply](const Pending& pending) { return pending.reply == reply; });
    // A reply that is not in the list is ignored.
    if (it == m_pending.end()) {
        return;
    }
    // Clearing the pointer stops the destructor from aborting a reply that has already finished
    // and is scheduled for deletion.
    it->reply = nullptr;
    it->done = true;
    // A reply that is no longer open cannot be read, so its body counts as empty.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A network error or any non-2xx status is a failure; a 2xx reply must be JSON with a string
    // text field.
    if (reply->error() != QNetworkReply::NoError || status / 100 != 2) {
        it->error = failure(reply, body);
    } else {
        QJsonParseError parse{};
        const QJsonDocument json = QJsonDocument::fromJson(body, &parse);
        const QJsonValue text = json[QStringLiteral("text")];
        if (parse.error != QJsonParseError::NoError || !text.isString()) {
            it->error = QStringLiteral("The transcription service's reply holds no text");
        } else {
            // Whitespace is collapsed; an empty text is not an error, but deliver emits nothing
            // for it.
            it->text = text.toString().simplified();
        }
    }
    if (!it->error.isEmpty()) {
        qCCritical(lcDevstackRelay).noquote() << "transcription failed:" << it->error;
    }
    deliver();
}

void OpenAiRecognizer::deliver()
{
    // Results are emitted strictly from the front. If utterances A and B are sent and B is
    // answered first, nothing is emitted until A's reply arrives; then A and B come out in that
    // order.
    while (!m_pending.isEmpty() && m_pending.first().done) {
        const Pending pending = m_pending.takeFirst();
        if (!pending.error.isEmpty()) {
            Q_EMIT failed(pending.error);
        } else if (!pending.text.isEmpty()) {
            Q_EMIT finalResult(pending.text);
        }
    }
}

} // namespace velnor::devstack
