#include "app/HeadlessOutput.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velnor {
namespace {

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

HeadlessOutput::HeadlessOutput(bool json, std::FILE* out)
    : m_json(json)
    , m_out(out)
{
}

void HeadlessOutput::write(const QString& line)
{
    std::fprintf(m_out, "%s\n", line.toUtf8().constData());
    std::fflush(m_out);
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

void HeadlessOutput::answer(const QAEntry& entry)
{
    if (m_json) {
        write(compact({{"event", "answer"},
                       {"title", entry.title},
                       {"answer", entry.answerText},
                       {"code", entry.codeBlock ? QJsonValue(*entry.codeBlock) : QJsonValue()}}));
        return;
    }
    QString text = QStringLiteral("Answer: %1\n").arg(entry.title);
    if (!entry.answerText.isEmpty()) {
        text += entry.answerText + QLatin1Char('\n');
    }
    if (entry.codeBlock) {
        text += QStringLiteral("--- code ---\n%1\n------------\n").arg(*entry.codeBlock);
    }
    write(text.chopped(1));
}

void HeadlessOutput::alert(const QString& title, const QString& message)
{
    write(m_json ? compact({{"event", "alert"}, {"title", title}, {"message", message}})
                 : QStringLiteral("Alert: %1: %2").arg(title, message));
}

void HeadlessOutput::error(const QString& message)
{
    write(m_json ? compact({{"event", "error"}, {"message", message}}) : QStringLiteral("Error: %1").arg(message));
}

void HeadlessOutput::info(const QString& message)
{
    if (!m_json) {
        write(message);
    }
}

} // namespace velnor
