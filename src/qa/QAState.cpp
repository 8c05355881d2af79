/*
 * Keeps the state of a listening session's answers: the entry list, the selected entry, the
 * status, and a screenshot preview that hides itself after a delay. An answer moves through
 * startEntry, then updateQuestion and appendDelta while the reply streams, then finalizeAnswer and
 * completeEntry, or markFailed. Per entry id it keeps the raw answer text and, while pieces stream
 * in, a formatter that updates the shown text piece by piece; a finished answer is reformatted
 * from the raw text in one pass.
 */
#include "qa/QAState.h"

#include "core/Sleep.h"
#include "qa/AnswerFormatting.h"

#include <QImage>
#include <QPointer>
#include <algorithm>

namespace velnor {

QAState::QAState(QObject* parent)
    : QObject(parent)
    , m_entries(new QAEntryModel(this))
{}

QAState::~QAState() = default;

QStringList QAState::titles() const
{
    QStringList result;
    result.reserve(entries().size());
    for (const QAEntry& entry : entries()) {
        result.append(entry.title);
    }
    return result;
}

void QAState::setSelectedIndex(int index)
{
    if (index == m_selectedIndex) {
        return;
    }
    m_selectedIndex = index;
    Q_EMIT selectedIndexChanged();
}

QUuid QAState::startEntry(const QString& title)
{
    setStatus(QAStatus::answering());
    const QUuid id = QUuid::createUuid();
    // The entry starts with the given title and no body, answer or code until the reply fills
    // them.
    m_entries->append(QAEntry{id, title, std::nullopt, QString(), std::nullopt});
    setSelectedIndex(m_entries->count() - 1);
    m_rawAnswers.insert(id, QString());
    return id;
}

void QAState::updateQuestion(const QUuid& id, const QString& title, const std::optional<QString>& body)
{
    const int row = m_entries->indexOf(id);
    if (row < 0) {
        return;
    }
    QAEntry entry = entries().at(row);
    const QString trimmedTitle = title.trimmed();
    // A blank title keeps the current one; a blank body, unlike a missing one, clears the shown
    // body.
    if (!trimmedTitle.isEmpty()) {
        entry.title = trimmedTitle;
    }
    if (body) {
        const QString trimmedBody = body->trimmed();
        entry.questionBody = trimmedBody.isEmpty() ? std::nullopt : std::optional(trimmedBody);
    }
    m_entries->replace(row, std::move(entry));
}

void QAState::appendDelta(const QUuid& id, const QString& delta)
{
    const int row = m_entries->indexOf(id);
    if (row < 0) {
        return;
    }
    QString& raw = m_rawAnswers[id];
    // The piece is added before the formatter is looked up, so a formatter created below starts
    // from text that already includes it.
    raw.append(delta);

    // Only what the piece can change is formatted; a new formatter starts from the whole answer
    // (a new entry, or one whose text was last written by something else).
    auto formatter = m_formatters.find(id);
    if (formatter == m_formatters.end()) {
        // For example, after finalizeAnswer, completeEntry or markFailed removed the formatter,
        // the next piece rebuilds the shown text from the whole raw answer instead of adding to
        // what is shown.
        formatter = m_formatters.insert(id, StreamingAnswerFormatter());
        QAEntry entry = entries().at(row);
        entry.answerText.clear();
        entry.codeBlock.reset();
        formatter->append(raw, entry.answerText, entry.codeBlock);
        m_entries->replace(row, std::move(entry));
        return;
    }
    m_entries->editAnswer(row, [&](QString& answerText, std::optional<QString>& codeBlock) {
        const StreamingAnswerFormatter::Changes changes = formatter->append(delta, answerText, codeBlock);
        return std::pair(changes.answerText, changes.codeBlock);
    });
}

void QAState::finalizeAnswer(const QUuid& id, const QString& answerMarkdown)
{
    const int row = m_entries->indexOf(id);
    if (row < 0) {
        return;
    }
    // The relay's whole answer replaces the pieces gathered so far as the raw text.
    m_rawAnswers.insert(id, answerMarkdown);
    m_formatters.remove(id);
    showAnswer(row, answerMarkdown);
}

void QAState::completeEntry(const QUuid& id)
{
    if (const int row = m_entries->indexOf(id); row >= 0) {
        m_formatters.remove(id);
        const auto raw = m_rawAnswers.constFind(id);
        // Without a stored raw answer, the text already shown is reformatted instead.
        showAnswer(row, raw != m_rawAnswers.cend() ? *raw : entries().at(row).answerText);
    }
    // The status returns to idle even when the id is no longer in the list.
    setStatus(QAStatus::idle());
}

void QAState::markFailed(const std::optional<QUuid>& id, const QString& message)
{
    if (id) {
        if (const int row = m_entries->indexOf(*id);
            row >= 0 && entries().at(row).answerText.trimmed().isEmpty()) {
            QAEntry entry = entries().at(row);
            entry.answerText = QStringLiteral("Failed: ") + message;
            // With the formatter gone, a later piece rebuilds the text from the raw answer and the
            // failure text is replaced.
            m_formatters.remove(*id);
            m_entries->replace(row, std::move(entry));
        }
    }
    setStatus(QAStatus::failed(message));
}

void QAState::reset()
{
    m_thumbnailTask.reset();
    m_entries->clear();
    m_rawAnswers.clear();
    m_formatters.clear();
    setSelectedIndex(0);
    setStatus(QAStatus::idle());
    setThumbnailPreview(std::nullopt);
}

void QAState::showThumbnail(const QByteArray& imageBytes, std::chrono::nanoseconds duration)
{
    QImage image;
    // Bytes that do not decode as an image leave the current preview as it is.
    if (!image.loadFromData(imageBytes)) {
        return;
    }
    m_thumbnailTask.reset();
    const QUuid previewId = QUuid::createUuid();
    setThumbnailPreview(ThumbnailPreview{previewId, std::move(image)});

    // Rounded up to whole milliseconds, so 1.5 ms waits 2 ms and the preview is never hidden
    // early.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(duration);
    // The task holds only a QPointer, so it can tell that the state was destroyed during the wait.
    m_thumbnailTask = TaskHandle::start(
        [self = QPointer(this), previewId, delay](CancellationToken token) -> QCoro::Task<> {
            const bool slept = co_await sleepFor(delay, token);
            if (!slept) {
                co_return;
            }
            if (token.isCancelled() || !self) {
                co_return;
            }
            // Only this task's own preview: a newer one has its own timer.
            if (self->m_thumbnailPreview && self->m_thumbnailPreview->id == previewId) {
                self->setThumbnailPreview(std::nullopt);
            }
        });
}

void QAState::hideThumbnail()
{
    m_thumbnailTask.reset();
    setThumbnailPreview(std::nullopt);
}

void QAState::selectPreviousQuestion()
{
    setSelectedIndex(std::max(m_selectedIndex - 1, 0));
}

void QAState::selectNextQuestion()
{
    const int count = m_entries->count();
    // Stops at the last row: with 3 entries, index 2 stays 2; an empty list selects 0.
    setSelectedIndex(count == 0 ? 0 : std::min(count - 1, m_selectedIndex + 1));
}

QVariant QAState::thumbnailPreviewValue() const
{
    return m_thumbnailPreview ? QVariant::fromValue(*m_thumbnailPreview) : QVariant();
}

void QAState::setStatus(QAStatus status)
{
    if (status == m_status) {
        return;
    }
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

void QAState::setThumbnailPreview(std::optional<ThumbnailPreview> preview)
{
    // Hiding an absent preview sends nothing; any new preview always signals.
    if (!preview && !m_thumbnailPreview) {
        return;
    }
    m_thumbnailPreview = std::move(preview);
    Q_EMIT thumbnailPreviewChanged();
}

void QAState::showAnswer(int row, const QString& raw)
{
    // A full format of the raw answer; replace then signals only the roles that differ.
    const FormattedAnswer formatted = formatAnswer(raw);
    QAEntry entry = entries().at(row);
    entry.answerText = formatted.answerText;
    entry.codeBlock = formatted.codeBlock;
    m_entries->replace(row, std::move(entry));
}

} // namespace velnor
