// The answers of the current listening session: the entry list, which entry is selected, whether an
// answer is being produced or the last one failed, and the thumbnail of a screenshot just sent.
// Driven by the solve flows, shown and navigated by the workspace, emptied when recording starts.
// Main thread only.
#pragma once

#include "core/TaskHandle.h"
#include "qa/AnswerFormatting.h"
#include "qa/QAEntry.h"
#include "qa/QAEntryModel.h"
#include "qa/QAStatus.h"
#include "qa/ThumbnailPreview.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <chrono>
#include <optional>

namespace velnor {

class QAState : public QObject {
    Q_OBJECT
    // The entries in creation order.
    Q_PROPERTY(velnor::QAEntryModel* entries READ entryModel CONSTANT FINAL)
    // Index of the entry the workspace shows; not clamped (0 when there are no entries).
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged FINAL)
    // Idle, answering, or failed with the error's text.
    Q_PROPERTY(velnor::QAStatus status READ status NOTIFY statusChanged FINAL)
    // The ThumbnailPreview on show, or null.
    Q_PROPERTY(QVariant thumbnailPreview READ thumbnailPreviewValue NOTIFY thumbnailPreviewChanged FINAL)

public:
    using ThumbnailPreview = velnor::ThumbnailPreview;

    // How long a screenshot's thumbnail stays up.
    static constexpr std::chrono::nanoseconds screenshotThumbnailDuration{1'200'000'000};

    explicit QAState(QObject* parent = nullptr);
    ~QAState() override;

    const QList<QAEntry>& entries() const { return m_entries->entries(); }
    QAEntryModel* entryModel() const { return m_entries; }
    // The entries' titles, in order (what the relay is told has been answered already).
    QStringList titles() const;
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    const QAStatus& status() const { return m_status; }
    const std::optional<ThumbnailPreview>& thumbnailPreview() const { return m_thumbnailPreview; }

    // Appends a new entry, selects it and marks the state as answering. Returns the entry's id.
    QUuid startEntry(const QString& title);
    // A blank title keeps the old one; a given body replaces the old one, a blank one clears it.
    void updateQuestion(const QUuid& id, const QString& title, const std::optional<QString>& body);
    // Adds a piece of the raw answer and shows the answer formatted, at a cost that follows the
    // piece's size.
    void appendDelta(const QUuid& id, const QString& delta);
    // Replaces the raw answer by the final text.
    void finalizeAnswer(const QUuid& id, const QString& answerMarkdown);
    // Formats the entry one last time and ends answering.
    void completeEntry(const QUuid& id);
    // Shows "Failed: " + message in the entry unless it already shows an answer; the status turns
    // failed in every case.
    void markFailed(const std::optional<QUuid>& id, const QString& message);
    // Empties everything and hides the thumbnail at once.
    void reset();
    // Shows the image for the duration, replacing any thumbnail on show. Bytes that are not an
    // image change nothing.
    void showThumbnail(const QByteArray& imageBytes, std::chrono::nanoseconds duration);
    // Hides the thumbnail at once; its timer is cancelled (its wake-up is delivered with the posted events).
    void hideThumbnail();

    Q_INVOKABLE void selectPreviousQuestion();
    Q_INVOKABLE void selectNextQuestion();

Q_SIGNALS:
    void selectedIndexChanged();
    void statusChanged();
    void thumbnailPreviewChanged();

private:
    QVariant thumbnailPreviewValue() const;
    void setStatus(QAStatus status);
    void setThumbnailPreview(std::optional<ThumbnailPreview> preview);
    // Formats raw into the entry at row.
    void showAnswer(int row, const QString& raw);

    QAEntryModel* m_entries;
    int m_selectedIndex = 0;
    QAStatus m_status;
    std::optional<ThumbnailPreview> m_thumbnailPreview;
    QHash<QUuid, QString> m_rawAnswers;
    // The formatter of each answer still arriving piece by piece.
    QHash<QUuid, StreamingAnswerFormatter> m_formatters;
    std::optional<TaskHandle> m_thumbnailTask;
};

} // namespace velnor
