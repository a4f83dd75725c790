import QtQuick
import Tarnwick.Reports
import Tarnwick.Shell

// The round counter of audit reports not viewed yet: up to 9, then "9+"; nothing without one.
Item {
    id: badge
    required property AuditReportsBadgeModel model
    visible: model.isVisible
    implicitWidth: visible ? 24 : 0
    implicitHeight: visible ? 24 : 0
    Accessible.role: Accessible.StaticText
    Accessible.name: model.accessibilityLabel

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.badgeFill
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
        minimumPointSize: Theme.pt(7)
    }
}
