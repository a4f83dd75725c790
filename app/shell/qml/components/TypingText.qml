import QtQuick
import Tarnwick.Shell

// A text followed by one to three dots that cycle every half second; the width stays that of three dots.
Row {
    id: typing
    property string text
    property int dotCount: 0
    property font font
    property color color: Theme.label

    TarnwickText {
        text: typing.text
        font: typing.font
        color: typing.color
    }
    Item {
        width: reserve.implicitWidth
        height: reserve.implicitHeight
        Text {
            id: reserve
            text: "..."
            font: typing.font
            opacity: 0
        }
        Text {
            text: ".".repeat(typing.dotCount)
            font: typing.font
            color: typing.color
        }
    }
    Timer {
        interval: 500
        repeat: true
        running: typing.visible
        onTriggered: typing.dotCount = (typing.dotCount % 3) + 1
    }
}
