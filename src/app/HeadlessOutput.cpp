#include "app/HeadlessOutput.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velnor {
namespace {

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

const QString kAnsweringTitle = QStringLiteral("Answering...");

} // namespace

HeadlessOutput::HeadlessOutput(bool json, std::FILE* out, std::FILE* err)
    : m_json(json)
    , m_out(out)
    , m_err(err)
{
}

void HeadlessOutput::writeRaw(const QString& text)
{
    std::fputs(text.toUtf8().constData(), m_out);
    std::fflush(m_out);
    m_midLine = !text.endsWith(QLatin1Char('\n'));
}

void HeadlessOutput::write(const QString& line)
{
    // A line that comes while an answer streams in starts a line of its own.
    std::fprintf(m_out, "%s%s\n", m_midLine ? "\n" : "", line.toUtf8().constData());
    std::fflush(m_out);
    m_midLine = false;
}

void HeadlessOutput::state(const QString& state)
{
    write(m_json ? compact({{"event", "state"}, {"state", state}}) : QStringLiteral("State: %1").arg(state));
}

void HeadlessOutput::transcript(TranscriptSource source, const QString& text)
{
    write(m_json ? compact({{"event", "transcript"}, {"source", toString(source)}, {"text", text}, {"final", true}})
                 : QStringLiteral("[%1] %2").arg(toString(source), text));
}

void HeadlessOutput::answerProgress(const QAEntry& entry)
{
    if (m_json) {
        return;
    }
    if (entry.id != m_streamingId) {
        m_streamingId = entry.id;
        m_streamedTitle = false;
        m_streamedText.clear();
    }
    if (!m_streamedTitle) {
        if (entry.title.isEmpty() || entry.title == kAnsweringTitle) {
            return; // the title line comes first
        }
        write(QStringLiteral("Answer: %1").arg(entry.title));
        m_streamedTitle = true;
    }
    // Formatting may rewrite what came before (a code fence moves text out of the prose): then the
    // rest waits for the end of the answer.
    if (entry.answerText.size() > m_streamedText.size() && entry.answerText.startsWith(m_streamedText)) {
        writeRaw(entry.answerText.mid(m_streamedText.size()));
        m_streamedText = entry.answerText;
    }
}

void HeadlessOutput::answer(const QAEntry& entry)
{
    if (m_json) {
        write(compact({{"event", "answer"},
                       {"title", entry.title},
                       {"answer", entry.answerText},
                       {"code", entry.codeBlock ? QJsonValue(*entry.codeBlock) : QJsonValue()}}));
        return;
    }
    const bool continues = entry.id == m_streamingId && m_streamedTitle;
    QString text;
    if (!continues) {
        text = QStringLiteral("Answer: %1\n").arg(entry.title);
        if (!entry.answerText.isEmpty()) {
            text += entry.answerText + QLatin1Char('\n');
        }
    } else if (entry.answerText.startsWith(m_streamedText)) {
        text = entry.answerText.mid(m_streamedText.size());
        if (!entry.answerText.isEmpty()) {
            text += QLatin1Char('\n');
        }
    } else {
        // What was written no longer matches: the whole prose once more, as it ended.
        text = QStringLiteral("\n--- answer ---\n%1\n").arg(entry.answerText);
    }
    if (entry.codeBlock) {
        text += QStringLiteral("--- code ---\n%1\n------------\n").arg(*entry.codeBlock);
    }
    m_streamingId = QUuid();
    m_streamedTitle = false;
    m_streamedText.clear();
    if (!text.isEmpty()) {
        writeRaw(text);
    }
}

void HeadlessOutput::alert(const QString& title, const QString& message)
{
    write(m_json ? compact({{"event", "alert"}, {"title", title}, {"message", message}})
                 : QStringLiteral("Alert: %1: %2").arg(title, message));
}

void HeadlessOutput::error(const QString& message)
{
    if (m_json) {
        write(compact({{"event", "error"}, {"message", message}}));
        return;
    }
    std::fprintf(m_err, "Error: %s\n", message.toUtf8().constData());
    std::fflush(m_err);
}

void HeadlessOutput::info(const QString& message)
{
    if (!m_json) {
        write(message);
    }
}

} // namespace velnor
