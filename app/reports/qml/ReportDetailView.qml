import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick.Reports
import Tarnwick.Shell

// The detail of one activity report over the whole window: when it was made, the folders it covered, what the run
// did, and every failed entry. Showing it marks the report viewed; it is a copy taken when it was opened.
Item {
    id: sheet
    required property ReportsViewModel viewModel
    required property string reportID
    readonly property var detail: viewModel.detail(reportID)
    readonly property real contentHeight: details.implicitHeight

    implicitWidth: 520
    implicitHeight: Math.max(300, Math.min(600, headerRow.implicitHeight + contentHeight + footerRow.implicitHeight + 34))

    Component.onCompleted: viewModel.markViewed(reportID)

    // The popup's material over an opaque card, so the list beneath never shows through the text.
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.windowBackground
    }
    TarnwickPopupBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 0

        RowLayout {
            id: headerRow
            Layout.fillWidth: true
            Layout.margins: 8
            TarnwickText {
                text: sheet.detail.dateText || ""
                font.pointSize: Theme.pt(13)
                font.weight: Font.DemiBold
                color: Theme.progressBlue
            }
            Item {
                Layout.fillWidth: true
            }
            ReportSectionNavIcon {
                systemName: "doc.plaintext"
                size: 22
                accessibilityLabel: "Activity"
            }
        }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.separator
        }

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: details.implicitHeight
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            ColumnLayout {
                id: details
                x: 8
                width: scroller.width - 16
                spacing: 12

                Item { implicitHeight: 0 }
                TarnwickText {
                    text: "Included folders:"
                    font.pointSize: Theme.pt(13)
                    font.bold: true
                    color: Theme.label
                }
                Repeater {
                    model: sheet.detail.includedFolders || []
                    delegate: TarnwickText {
                        required property string modelData
                        Layout.fillWidth: true
                        text: modelData
                        font.pointSize: Theme.pt(12)
                        color: Theme.label
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    height: 1
                    color: Theme.separator
                }

                // Deletion.
                TarnwickText {
                    visible: sheet.detail.content === "deletion"
                    text: "Deletion Report"
                    font.pointSize: Theme.pt(13)
                    font.bold: true
                    color: Theme.label
                }
                // Export.
                TarnwickText {
                    visible: sheet.detail.content === "export"
                    text: "Exported to Drive"
                    font.pointSize: Theme.pt(13)
                    font.bold: true
                    color: Theme.label
                }
                TarnwickText {
                    visible: sheet.detail.content === "export" && sheet.detail.exportLink !== ""
                    Layout.fillWidth: true
                    Layout.topMargin: -6
                    text: sheet.detail.exportLink || ""
                    font.pointSize: Theme.pt(12)
                    font.underline: true
                    color: Theme.progressBlue
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Link
                    Accessible.onPressAction: sheet.viewModel.openExportLink(sheet.reportID)
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sheet.viewModel.openExportLink(sheet.reportID)
                    }
                }
                TarnwickText {
                    visible: (sheet.detail.content === "deletion"
                        || (sheet.detail.content === "export" && sheet.detail.exportLink === ""))
                        && sheet.detail.notes !== ""
                    Layout.fillWidth: true
                    text: sheet.detail.notes || ""
                    font.pointSize: Theme.pt(12)
                    color: Theme.label
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                }
                // Every folder skipped.
                TarnwickText {
                    visible: sheet.detail.content === "allSkipped"
                    Layout.fillWidth: true
                    text: sheet.detail.restoreAccessText || ""
                    font.pointSize: Theme.pt(13)
                    font.bold: true
                    color: Theme.systemOrange
                    wrapMode: Text.Wrap
                }
                // Counts.
                TarnwickText {
                    visible: sheet.detail.content === "counts"
                    text: sheet.detail.uploadedText || ""
                    font.pointSize: Theme.pt(13)
                    color: Theme.label
                }
                TarnwickText {
                    visible: sheet.detail.content === "counts" && text !== ""
                    text: sheet.detail.unchangedText || ""
                    font.pointSize: Theme.pt(13)
                    color: Theme.label
                }
                TarnwickText {
                    visible: sheet.detail.content === "counts" && text !== ""
                    text: sheet.detail.failedText || ""
                    font.pointSize: Theme.pt(13)
                    color: Theme.label
                }
                TarnwickText {
                    visible: sheet.detail.content === "counts" && text !== ""
                    Layout.fillWidth: true
                    text: sheet.detail.restoreAccessText || ""
                    font.pointSize: Theme.pt(13)
                    color: Theme.systemOrange
                    wrapMode: Text.Wrap
                }

                // Failed entries, all of them.
                TarnwickText {
                    visible: (sheet.detail.failedEntries || []).length > 0
                    text: sheet.detail.failedHeading || ""
                    font.pointSize: Theme.pt(13)
                    font.bold: true
                    color: Theme.label
                }
                Column {
                    visible: (sheet.detail.failedEntries || []).length > 0
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: sheet.detail.failedEntries || []
                        delegate: TarnwickText {
                            required property string modelData
                            width: parent.width
                            text: modelData
                            font.pointSize: Theme.pt(11)
                            color: Theme.systemRed
                            wrapMode: Text.WrapAnywhere
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                }
                Item { implicitHeight: 4 }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.separator
        }
        RowLayout {
            id: footerRow
            Layout.fillWidth: true
            Layout.margins: 8
            Item {
                Layout.fillWidth: true
            }
            TarnwickButton {
                text: "Close"
                role: "primary"
                onClicked: Qt.callLater(() => sheet.viewModel.overlay.dismiss())
            }
        }
    }
}
