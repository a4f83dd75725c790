import QtQuick
import Tarnwick.Shell

// A file's percentage, and before it the estimate of the time the file still needs.
Row {
    id: view
    property string percentString
    property string etaText
    spacing: 6
    layoutDirection: Qt.RightToLeft

    TarnwickText {
        text: view.percentString
        font.pointSize: Theme.pt(10)
        color: Theme.inactiveGray
    }
    TarnwickText {
        visible: view.etaText !== ""
        text: view.etaText
        font.pointSize: Theme.pt(10)
        color: Theme.inactiveGray
    }
}
