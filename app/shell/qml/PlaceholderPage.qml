import QtQuick
import Tarnwick.Shell

// The page of a tab whose screen is not part of this build yet.
Item {
    property string title
    FadeBackgroundLayer {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 120
        fadeStart: 0.65
    }
    TarnwickText {
        x: 24
        y: 22
        text: parent.title
        color: Theme.label
        font.pointSize: Theme.pt(22)
        font.bold: true
    }
}
