import QtQuick
import Tarnwick.Shell

// A round selection mark. A tap only ever asks to be selected; the owner decides what that means.
Item {
    id: radio
    property bool isSelected: false
    signal selectRequested()
    implicitWidth: 20
    implicitHeight: 20

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: radio.isSelected ? Theme.accentBlue : Theme.secondaryLabel
    }
    Rectangle {
        visible: radio.isSelected
        anchors.centerIn: parent
        width: 10
        height: 10
        radius: 5
        color: Theme.accentBlue
    }
    TapHandler { onTapped: radio.selectRequested() }
}
