import QtQuick
import QtQuick.Layouts
import Tarnwick.Shell

// One activity report in the list: its date and severity badge, what the run did, and its failed entries folded
// away. A click anywhere but the link and the group's title opens the detail.
Item {
    id: row
    // One map of ReportsViewModel.rows.
    required property var report
    signal openRequested()
    signal linkActivated()

    implicitHeight: label.implicitHeight + 16 + 4

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 12
        color: Theme.faded(Theme.neutralGray, row.report.viewed ? 0.01 : 0.1)
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.openRequested()
    }

    ColumnLayout {
        id: label
        x: 10
        y: 2 + 8
        width: parent.width - 20
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: row.report.dateText
                font.pointSize: Theme.pt(13)
                font.weight: Font.DemiBold
                color: Theme.progressBlue
            }
            Item {
                Layout.fillWidth: true
            }
            StatusBadgeView {
                size: 20
                symbol: row.report.badgeSymbol
                colorName: row.report.badgeColor
                label: row.report.badgeLabel
            }
        }

        // Export.
        RowLayout {
            visible: row.report.content === "export"
            spacing: 8
            Text {
                text: "Exported to Drive"
                font.pointSize: Theme.pt(12)
                font.bold: row.report.exportLink !== ""
                color: Theme.label
            }
            Text {
                visible: row.report.exportLink !== ""
                Layout.fillWidth: true
                text: row.report.exportLink
                font.pointSize: Theme.pt(11)
                font.underline: linkHover.hovered
                color: row.report.legacyExport ? Theme.accentBlue : Theme.progressBlue
                elide: Text.ElideRight
                maximumLineCount: 1
                HoverHandler {
                    id: linkHover
                    cursorShape: Qt.PointingHandCursor
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: row.linkActivated()
                }
            }
        }

        // Deletion.
        Text {
            visible: row.report.content === "deletion"
            text: "Deleted remote folder"
            font.pointSize: Theme.pt(12)
            font.bold: true
            color: Theme.label
        }
        Text {
            visible: row.report.content === "deletion" && row.report.notes !== ""
            Layout.fillWidth: true
            text: row.report.notes
            font.pointSize: Theme.pt(11)
            color: Theme.secondaryLabel
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        // Counts.
        Text {
            visible: row.report.content === "counts" && row.report.allSkippedText !== ""
            Layout.fillWidth: true
            text: row.report.allSkippedText
            font.pointSize: Theme.pt(12)
            color: Theme.systemOrange
            wrapMode: Text.Wrap
        }
        Row {
            visible: row.report.content === "counts" && row.report.allSkippedText === ""
            spacing: 4
            Text {
                text: row.report.uploadedText
                font.pointSize: Theme.pt(12)
                color: Theme.label
            }
            Text {
                visible: text !== ""
                text: row.report.unchangedText
                font.pointSize: Theme.pt(12)
                color: Theme.label
            }
            Text {
                visible: text !== ""
                text: row.report.failedText
                font.pointSize: Theme.pt(12)
                color: Theme.systemRed
            }
        }
        Text {
            visible: row.report.content === "counts" && row.report.allSkippedText === ""
                && row.report.restoreAccessText !== ""
            Layout.fillWidth: true
            text: row.report.restoreAccessText
            font.pointSize: Theme.pt(12)
            color: Theme.systemOrange
            wrapMode: Text.Wrap
        }

        FailedEntriesGroup {
            visible: row.report.failedGroupTitle !== ""
            Layout.fillWidth: true
            title: row.report.failedGroupTitle
            entries: row.report.failedEntries
        }
    }
}
