import QtQuick
import Tarnwick.Shell
import Tarnwick.Reports
import Tarnwick.Settings

// The "Teams & Business" panel: the report screens' "Audit Reporting" controls in the settings' row frame, over the
// process's audit settings and store. "Last Generated:" follows the date format being edited.
SettingRow {
    id: row
    property AuditReportingRowModel reporting: AuditReportingRowModel {
        dateFormatKey: row.viewModel.selectedFormat
    }
    title: reporting.title
    description: reporting.description
    caption: reporting.caption

    AuditReportingFields {
        width: parent.width
        model: row.reporting
    }
}
