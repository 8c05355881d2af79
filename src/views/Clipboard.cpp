/*
 * Replaces the desktop clipboard's content with plain text on QML's request, clearing the
 * clipboard before the text is set.
 */
#include "views/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velnor {

Clipboard::Clipboard(QObject* parent)
    : QObject(parent)
{}

void Clipboard::setText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace velnor
