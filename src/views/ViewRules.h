// The views' rules, for QML: every decision a view makes that is more than a binding is one call here, so
// that it is tested in C++ and the QML files stay declarative.
#pragma once

#include "views/AppIcon.h"
#include "views/ControlBarRules.h"
#include "views/Halo.h"
#include "views/SettingsRules.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QObject>
#include <QQuickItem>
#include <QUrl>
#include <QVariant>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace velnor {

class ViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The meeting language codes offered, in menu order.
    Q_PROPERTY(QStringList meetingLanguageCodes READ meetingLanguageCodes CONSTANT FINAL)
    // The names shown for the meeting languages, in the same order.
    Q_PROPERTY(QStringList meetingLanguageNames READ meetingLanguageNames CONSTANT FINAL)
    // The code languages offered, in menu order.
    Q_PROPERTY(QStringList codeLanguages READ codeLanguages CONSTANT FINAL)
    // The width the control bar assumes before it has measured itself.
    Q_PROPERTY(qreal initialAvailableWidth READ initialAvailableWidth CONSTANT FINAL)
    // The desktop's default font family.
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT FINAL)

public:
    explicit ViewRules(QObject* parent = nullptr);

    QStringList meetingLanguageCodes() const;
    QStringList meetingLanguageNames() const;
    QStringList codeLanguages() const;
    qreal initialAvailableWidth() const { return kInitialAvailableWidth; }
    static QString fontFamily();

    Q_INVOKABLE static QString symbolName(velnor::AppIcon::Icon icon);
    Q_INVOKABLE static QUrl iconSource(const QString& symbolName);

    Q_INVOKABLE static velnor::ControlBarLayout::Style featureButtonStyle(qreal availableWidth);
    Q_INVOKABLE static QString sessionTimerText(qint64 seconds);
    Q_INVOKABLE static QPointF dialogPosition(const QRectF& owner, const QSizeF& size,
                                              const QRectF& workArea);
    // The same for a dialog of that size owned by that window, on its screen's work area.
    Q_INVOKABLE static QPointF dialogPosition(const QWindow* owner, const QSizeF& size);
    Q_INVOKABLE static QString edgeCapsulePath(velnor::ControlBarLayout::SnapEdge edge, qreal width,
                                               qreal height);
    // The screenshot button's label: "Answering" while an answer is produced.
    Q_INVOKABLE static QString screenshotLabel(velnor::ControlBarLayout::Style style, bool answering);
    Q_INVOKABLE static QString showHideLabel(velnor::ControlBarLayout::Style style);
    // A text made in English away from the views (an alert, an error), in the user's language.
    Q_INVOKABLE static QString shownText(const QString& english);
    // The key caps a feature button shows of its keys.
    Q_INVOKABLE static QStringList visibleKeys(velnor::ControlBarLayout::Style style,
                                               const QStringList& keys);

    Q_INVOKABLE static QString languageDisplayName(const QString& code);
    Q_INVOKABLE static bool sameChoice(const QString& a, const QString& b);
    // The plan badge: "PRO", "FREE", or "UNKNOWN" while no billing status has been read.
    Q_INVOKABLE static QString planBadgeText(bool known, bool isPro);
    // minutes: a number, or null/undefined when unknown.
    Q_INVOKABLE static QString balanceText(const QVariant& minutes);
    Q_INVOKABLE static velnor::BalanceTone::Tone balanceTone(const QVariant& minutes);
    // The site's page at path; an invalid URL when the site URL is not an absolute URL.
    Q_INVOKABLE static QUrl sitePage(const QString& siteURL, const QString& path);
    // Two chords as one short hint, from their key caps: "Ctrl Alt ⇧ U/O" when they differ only in the key,
    // "Alt ↑ · Ctrl ↓" otherwise, the one there is when the other is empty.
    Q_INVOKABLE static QString chordPairText(const QStringList& first, const QStringList& second);

    Q_INVOKABLE static int clampedQuestionIndex(int selectedIndex, int count);
    Q_INVOKABLE static bool isQuestionRowMuted(int row, int count);
    // The outline of a transcript bubble of that size.
    Q_INVOKABLE static QString bubblePath(bool isMic, bool useLargeRadius, qreal width, qreal height);
    // Assistive technology reads a view's children in the order of their parent's list, while a list view
    // makes its rows in the order they scroll into view. Moves the row (an item with an "index") before
    // the first sibling row of a greater index, so that the rows stand in the order of the model.
    Q_INVOKABLE static void keepInReadingOrder(QQuickItem* row);
    // The halo set on an item (its attached Halo), or null.
    Q_INVOKABLE static velnor::Halo* haloOf(QQuickItem* item);
    Q_INVOKABLE static qreal questionAreaHeight(qreal rowHeight, qreal visibleRows, qreal rowSpacing,
                                                qreal overflowRevealRows);
    // The title row `row` of a question list shows: its own, numbered when rows above it have the same.
    Q_INVOKABLE static QString questionRowTitle(const QAbstractItemModel* entries, int row,
                                                const QString& title);
};

// A number of minutes from QML: none for null, undefined or anything that is not a number.
std::optional<qint64> minutesFromVariant(const QVariant& minutes);

} // namespace velnor
