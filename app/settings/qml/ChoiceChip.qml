import QtQuick
import Tarnwick.Shell

// A small rounded choice: tinted while selected, grey otherwise.
Rectangle {
    id: chip
    property string text
    property bool selected: false
    property real horizontalPadding: 10
    signal clicked()
    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 12
    radius: 8
    color: selected ? Theme.faded(Theme.isDark ? Qt.rgba(96 / 255, 165 / 255, 250 / 255, 1)
                                               : Qt.rgba(30 / 255, 64 / 255, 175 / 255, 1), 0.2)
        : Theme.faded(Theme.systemGray, 0.1)
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: clicked()

    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        font.pointSize: Theme.pt(12)
        color: Theme.label
    }
    TapHandler { onTapped: chip.clicked() }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
