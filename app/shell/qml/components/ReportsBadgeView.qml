import QtQuick
import Tarnwick.Shell

// The round counter of unread activity reports, coloured by the worst among them; nothing when none is unread.
Item {
    id: badge
    required property ReportsBadgeModel model
    visible: model.isVisible
    implicitWidth: 24
    implicitHeight: 24
    Accessible.name: model.accessibilityLabel

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: badge.model.severity === "success" ? Theme.successGreen
            : badge.model.severity === "warning" ? Theme.systemOrange : Theme.errorRed
    }
    Text {
        anchors.centerIn: parent
        width: parent.width - 4
        horizontalAlignment: Text.AlignHCenter
        text: badge.model.text
        color: Theme.badgeText
        font.pointSize: Theme.pt(9)
        font.bold: true
        font.family: "DejaVu Sans Mono"
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 7
    }
}
