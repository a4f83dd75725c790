import QtQuick
import QtQuick.Layouts
import Tarnwick.Reports
import Tarnwick.Shell

// The "Audit Reporting" setting as one row: its title, what audit reports are, the controls and the default value.
// A host makes the model with `AuditReportingRowModel {}`, which reads the process's audit settings and store.
ColumnLayout {
    id: row
    required property AuditReportingRowModel model
    spacing: 10

    Text {
        text: row.model.title
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Theme.progressBlue
    }
    Text {
        Layout.fillWidth: true
        text: row.model.description
        font.pixelSize: 12
        color: Theme.inactiveGray
        wrapMode: Text.WordWrap
    }
    AuditReportingFields {
        Layout.fillWidth: true
        model: row.model
    }
    Text {
        Layout.fillWidth: true
        rightPadding: 6
        horizontalAlignment: Text.AlignRight
        text: row.model.caption
        font.pixelSize: 11
        color: Theme.inactiveGray
        wrapMode: Text.WordWrap
    }
}
