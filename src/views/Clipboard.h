// The desktop's clipboard for QML: copying a code block, the referral link.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velnor {

class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Clipboard(QObject* parent = nullptr);

    // Replaces the clipboard's content by the text, as plain text.
    Q_INVOKABLE void setText(const QString& text);
};

} // namespace velnor
