// The interface icons. Each case has an icon name, the freedesktop icon naming specification's where it
// has one ("media-record", "preferences-system"); the views draw the project's own monochrome SVG of that
// name (icons/<icon name>.svg), tinted by the icon view's colour.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace velnor {

namespace AppIcon {
Q_NAMESPACE
QML_ELEMENT

enum class Icon {
    Velnor,
    Collapse,
    Play,
    Pause,
    Stop,
    Record,
    Settings,
    Close,
    ChevronRight,
    Transcript,
    QA,
    Email,
    Subscription,
    Balance,
    Language,
    Help,
    Terms,
    Logout,
};
Q_ENUM_NS(Icon)

QString symbolName(Icon icon);
// The case of a symbol name; none for any other text.
std::optional<Icon> fromSymbolName(const QString& name);
// Every case, in order.
QList<Icon> all();
// Where the views find the picture of a symbol name (the cases' names and the few other symbols the
// panels draw: "window-close", "object-select", "edit-copy", "avatar-default").
QUrl source(const QString& symbolName);
} // namespace AppIcon

} // namespace velnor
