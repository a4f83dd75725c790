import QtQuick
import QtQuick.Layouts
import Tarnwick.Shell

// The small grey default value under a row's controls, at its trailing edge.
Text {
    Layout.fillWidth: true
    rightPadding: 6
    horizontalAlignment: Text.AlignRight
    font.pixelSize: 11
    color: Theme.inactiveGray
    wrapMode: Text.WordWrap
}
