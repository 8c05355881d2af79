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

// The prose of an answer up to its first code fence (or what may become one): the code is
// written as a block of its own once the answer is complete.
QString proseBeforeCode(const QString& text)
{
    QString prose = text.left(text.indexOf(QLatin1String("```")));
    while (prose.endsWith(QLatin1Char('`'))) {
        prose.chop(1);
    }
    return prose;
}

QString withoutTrailingSpace(QString text)
{
    while (!text.isEmpty() && text.back().isSpace()) {
        text.chop(1);
    }
    return text;
}

} // namespace

HeadlessOutput::HeadlessOutput(bool json, std::FILE* out, std::FILE* err)
    : m_json(json)
    , m_out(out)
    , m_err(err)
{}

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
    write(m_json
              ? compact(
                    {{"event", "transcript"}, {"source", toString(source)}, {"text", text}, {"final", true}})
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
    // Formatting may still rewrite what came before: then the rest waits for the end of the answer.
    const QString prose = proseBeforeCode(entry.answerText);
    if (prose.size() > m_streamedText.size() && prose.startsWith(m_streamedText)) {
        writeRaw(prose.mid(m_streamedText.size()));
        m_streamedText = prose;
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
    } else if (const QString written = withoutTrailingSpace(m_streamedText);
               entry.answerText.startsWith(written)) {
        // The rest of the prose; the white space already written is not written twice.
        text = entry.answerText.mid(written.size());
        const QString space = m_streamedText.mid(written.size());
        if (text.startsWith(space)) {
            text = text.mid(space.size());
        }
        if (m_midLine || !text.isEmpty()) {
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
