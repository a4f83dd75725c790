import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell

// A role-coloured button whose label is a symbol (or a small spinner while busy) followed by a text.
TarnwickButton {
    id: control
    property string symbol
    property bool busy: false

    contentItem: Row {
        spacing: 6
        Item {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: control.busy || control.symbol !== ""
            Spinner {
                objectName: "busySpinner"
                anchors.centerIn: parent
                width: 14
                height: 14
                color: control.textColor
                running: control.busy
                visible: control.busy
            }
            SymbolIcon {
                anchors.centerIn: parent
                visible: !control.busy
                name: control.symbol
                size: 14
                color: control.textColor
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: control.textColor
        }
    }
}
