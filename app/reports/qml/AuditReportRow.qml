import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick.Shell

// One stored audit report: its completion date (with "Partial" when files were given up), how many files and
// versions it lists, and its export and delete buttons, both disabled while either runs for this report.
Item {
    id: row
    // One map of BackupAuditReportsViewModel.summaries.
    required property var summary
    property bool isExporting: false
    property bool isDeleting: false
    readonly property bool isBusy: isExporting || isDeleting
    signal exportRequested()
    signal deleteRequested()

    implicitHeight: content.implicitHeight + 16 + 4

    // The help shows on hover also while the button is disabled (a disabled control sees no hover): the slot around
    // it watches the pointer.
    component RowButton: Item {
        id: slot
        property string symbol
        property bool busy: false
        property string help
        signal clicked()
        implicitWidth: 34
        implicitHeight: 30
        TarnwickButton {
            id: button
            anchors.fill: parent
            role: row.isBusy ? "disabled" : "secondary"
            enabled: !row.isBusy
            contentItem: Item {
                implicitWidth: 20
                implicitHeight: 20
                SymbolIcon {
                    anchors.centerIn: parent
                    visible: !slot.busy
                    name: slot.symbol
                    size: 15
                    color: button.textColor
                }
                Spinner {
                    anchors.centerIn: parent
                    visible: slot.busy
                    width: 14
                    height: 14
                    color: button.textColor
                }
            }
            onClicked: slot.clicked()
        }
        HoverHandler {
            id: hover
        }
        ToolTip.visible: hover.hovered
        ToolTip.delay: 600
        ToolTip.text: help
    }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 12
        color: Theme.faded(Theme.neutralGray, row.summary.viewed ? 0.01 : 0.1)
    }

    ColumnLayout {
        id: content
        x: 10
        y: 2 + 8
        width: buttons.x - x - 8
        spacing: 6
        RowLayout {
            spacing: 8
            Text {
                text: row.summary.dateText
                font.pointSize: Theme.pt(13)
                font.weight: Font.DemiBold
                color: Theme.progressBlue
            }
            Rectangle {
                visible: row.summary.isPartial
                implicitWidth: partial.implicitWidth + 12
                implicitHeight: partial.implicitHeight + 4
                radius: height / 2
                color: Theme.faded(Theme.systemOrange, 0.12)
                Text {
                    id: partial
                    anchors.centerIn: parent
                    text: "Partial"
                    font.pointSize: Theme.pt(10)
                    font.weight: Font.Medium
                    color: Theme.systemOrange
                }
            }
        }
        Text {
            text: row.summary.countText
            font.pointSize: Theme.pt(12)
            color: Theme.secondaryLabel
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        RowButton {
            objectName: "exportButton"
            symbol: "square.and.arrow.up"
            busy: row.isExporting
            help: row.isExporting ? "Exporting…" : "Export this report as CSV"
            onClicked: row.exportRequested()
        }
        RowButton {
            objectName: "deleteButton"
            symbol: "trash"
            busy: row.isDeleting
            help: row.isDeleting ? "Deleting…" : "Delete this report"
            onClicked: row.deleteRequested()
        }
    }
}
