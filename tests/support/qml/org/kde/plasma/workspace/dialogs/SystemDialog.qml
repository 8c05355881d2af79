// Stands in for Plasma's SystemDialog, which the portal's KDE backend builds its dialogs on, on a test desktop without Plasma's shell.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

Window {
    id: dialog

    property string iconName
    property string mainText
    property string subtitle
    property bool acceptable: true
    property list<QtObject> actions
    property alias dialogButtonBox: buttons
    property alias standardButtons: buttons.standardButtons
    default property alias content: body.data

    signal accept()
    signal reject()

    function present() {
        dialog.show();
    }

    width: 480
    height: 320

    Item {
        id: body

        anchors.fill: parent
    }

    DialogButtonBox {
        id: buttons

        anchors.bottom: parent.bottom
        anchors.right: parent.right
        onAccepted: dialog.accept()
        onRejected: dialog.reject()
    }
}
