import QtQuick
import Tarnwick.Shell

// The icon of an activity report's severity: a green check, an orange question mark or triangle, a red octagon,
// fitted into a square of `size` points.
Item {
    id: badge
    // "successGreen", "orange" or "red".
    property string colorName
    property string symbol
    property string label
    property real size: 20
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: label

    SymbolIcon {
        anchors.centerIn: parent
        name: badge.symbol
        size: badge.size
        color: badge.colorName === "successGreen" ? Theme.activeGreen
            : badge.colorName === "orange" ? Theme.systemOrange : Theme.systemRed
    }
}
