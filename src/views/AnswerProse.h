// An answer's prose, formatted: its Markdown turned into the rich text the answer pane shows (bold, italics,
// inline code, lists, quotes, headings), safely, and the item that keeps that text current while an answer
// streams in.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace velnor {

// How the prose looks beyond the text's own colour, font and size, which the view sets.
struct AnswerProseStyle {
    QColor quoteText = QColor(255, 255, 255, 153);
    QColor codeText = QColor(0xA9, 0xB7, 0xC6);
    QColor codeBackground = QColor(0x1E, 0x1E, 0x1E);
    QString monoFamily = QStringLiteral("monospace");
    // The space added between the lines of a paragraph, in pixels.
    qreal lineSpacing = 4;
    // The size of the body text in pixels; headings are drawn a little larger.
    qreal fontPixelSize = 12;
};

// Rich text for a QML Text (textFormat Text.RichText) showing the Markdown prose of an answer. Whatever the
// answer holds, the result never loads anything and offers nothing to click: HTML in the answer is shown as
// written, an image is shown as its description, a link as its text. Unfinished Markdown (an answer still
// streaming) is shown as far as it goes. Empty prose gives an empty text.
QString answerProseHtml(const QString& markdown, const AnswerProseStyle& style = {});

// The formatted prose of one answer, for the answer pane. While an answer streams, its prose changes with
// every piece; a long answer is then converted at most once per interval, and the last text always is.
class AnswerProse : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The prose as Markdown.
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged FINAL)
    // The prose as rich text.
    Q_PROPERTY(QString html READ html NOTIFY htmlChanged FINAL)
    // The prose as plain text, as assistive technology reads it.
    Q_PROPERTY(QString plainText READ plainText NOTIFY plainTextChanged FINAL)
    Q_PROPERTY(QColor quoteColor READ quoteColor WRITE setQuoteColor NOTIFY styleChanged FINAL)
    Q_PROPERTY(QColor codeColor READ codeColor WRITE setCodeColor NOTIFY styleChanged FINAL)
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY styleChanged FINAL)
    Q_PROPERTY(QString monoFamily READ monoFamily WRITE setMonoFamily NOTIFY styleChanged FINAL)
    // Pixels added between the lines of a paragraph.
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY styleChanged FINAL)
    // The body text's size in pixels.
    Q_PROPERTY(qreal fontPixelSize READ fontPixelSize WRITE setFontPixelSize NOTIFY styleChanged FINAL)

public:
    // Conversions closer together than this are held back.
    static constexpr int kMinimumIntervalMs = 50;
    // A slow conversion holds the next one back for this many times its own time. The text item then
    // takes about twice as long again to lay the result out, so the GUI thread stays free for well over
    // half of the time even on the longest answers.
    static constexpr int kCostFactor = 8;

    explicit AnswerProse(QObject* parent = nullptr);

    const QString& markdown() const { return m_markdown; }
    void setMarkdown(const QString& markdown);
    const QString& html() const { return m_html; }
    const QString& plainText() const { return m_plainText; }

    QColor quoteColor() const { return m_style.quoteText; }
    void setQuoteColor(const QColor& color);
    QColor codeColor() const { return m_style.codeText; }
    void setCodeColor(const QColor& color);
    QColor codeBackground() const { return m_style.codeBackground; }
    void setCodeBackground(const QColor& color);
    QString monoFamily() const { return m_style.monoFamily; }
    void setMonoFamily(const QString& family);
    qreal lineSpacing() const { return m_style.lineSpacing; }
    void setLineSpacing(qreal spacing);
    qreal fontPixelSize() const { return m_style.fontPixelSize; }
    void setFontPixelSize(qreal size);

Q_SIGNALS:
    void markdownChanged();
    void htmlChanged();
    void plainTextChanged();
    void styleChanged();

private:
    template <typename T> void setStyle(T AnswerProseStyle::*field, const T& value);
    void schedule();
    void convert();

    QString m_markdown;
    QString m_html;
    QString m_plainText;
    AnswerProseStyle m_style;
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_lastCostMs = 0;
};

} // namespace velnor
