import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Backup

// One file of a run in the progress panel: name, percentage with its time estimate, bar and status icon, each read
// from the row's own values in the view model's upload rows. Once the file is done, failed or skipped the view model
// greys the row out and then drops it, counting from when the file finished: a row that scrolls out of view and back
// is built anew, so rows keep no timer of their own.
Item {
    id: row
    required property BackupViewModel viewModel
    required property string key
    // The file's status text and progress fraction; undefined while it has none.
    required property var status
    required property var progress
    required property bool isFadingOut

    readonly property bool hasStatus: status !== undefined
    readonly property bool isDone: status === "checkmark.circle.fill" || status === "done"
    readonly property bool isFailedOrSkipped: hasStatus && (status.indexOf("failed") >= 0 || status.indexOf("skipped") >= 0)
    readonly property string fileName: key.substring(key.lastIndexOf("/") + 1)

    implicitHeight: 28

    // What the row shows is made between frames where the window has an incubation controller: a run of many small
    // files replaces a screenful of rows at each retirement, and making them all at once held the window's thread.
    Loader {
        anchors.fill: parent
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        asynchronous: true
        sourceComponent: contents
    }

    Component {
        id: contents
        Row {
            spacing: 8
            TarnwickText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - percent.width - bar.width - icon.width - 3 * parent.spacing
                text: row.fileName
                elide: Text.ElideMiddle
                font.pointSize: Theme.pt(12)
                color: Theme.inactiveGray
                opacity: row.isDone && row.isFadingOut ? 0.4 : 1
                Behavior on opacity { NumberAnimation { duration: 1000; easing.type: Easing.InOutQuad } }
            }
            UploadProgressTextView {
                id: percent
                anchors.verticalCenter: parent.verticalCenter
                width: visible ? Math.max(60, implicitWidth) + 4 : 0
                visible: row.hasStatus && row.status.indexOf("%") >= 0
                percentString: row.hasStatus ? row.status : ""
                etaText: visible ? row.viewModel.etaText(row.status, row.key) : ""
                opacity: row.isFadingOut ? 0.4 : 1
            }
            AnimatedProgressView {
                id: bar
                anchors.verticalCenter: parent.verticalCenter
                width: visible ? 120 : 0
                height: 6
                visible: row.progress !== undefined
                value: row.progress !== undefined ? Math.max(0, Math.min(1, row.progress)) : 0
                total: 1
                opacity: row.isFadingOut ? 0.4 : 1
            }
            Item {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                opacity: row.isFadingOut ? 0.4 : 1
                readonly property string symbol: !row.hasStatus ? ""
                    : row.isDone ? "checkmark.circle.fill"
                    : row.status === "starting" || row.status.indexOf("%") >= 0 ? "clock.fill"
                    : row.status.startsWith("retry") ? "arrow.clockwise.circle.fill"
                    : row.isFailedOrSkipped ? "xmark.octagon.fill" : ""
                SymbolIcon {
                    anchors.centerIn: parent
                    visible: icon.symbol !== ""
                    name: icon.symbol
                    size: 13
                    color: icon.symbol === "checkmark.circle.fill"
                        ? (row.isFadingOut ? Theme.neutralGray : Theme.activeGreen)
                        : icon.symbol === "xmark.octagon.fill" ? Theme.systemRed : Theme.systemOrange
                    Behavior on color { ColorAnimation { duration: 1000 } }
                }
            }
        }
    }
}
