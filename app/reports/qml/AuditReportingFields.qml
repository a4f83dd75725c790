import QtQuick
import QtQuick.Layouts
import Tarnwick.Reports
import Tarnwick.Shell

// The controls of the "Audit Reporting" setting: the Enable switch and, while it is on, when the last report was
// made, a warning about a long-paused job, the job's progress or deferral, and "Generate Report Now" or "Cancel".
ColumnLayout {
    id: fields
    required property AuditReportingRowModel model
    spacing: 20

    TarnwickToggle {
        text: "Enable"
        checked: fields.model.enabled
        onToggled: checked => fields.model.enabled = checked
    }

    RowLayout {
        visible: fields.model.enabled && fields.model.lastGeneratedText !== ""
        spacing: 8
        TarnwickText {
            text: "Last Generated:"
            font.pointSize: Theme.pt(13)
            color: Theme.label
        }
        TarnwickText {
            text: fields.model.lastGeneratedText
            font.pointSize: Theme.pt(13)
            color: Theme.inactiveGray
        }
    }

    TarnwickText {
        visible: fields.model.enabled && fields.model.staleJobWarningText !== ""
        Layout.fillWidth: true
        text: fields.model.staleJobWarningText
        font.pointSize: Theme.pt(11)
        color: Theme.systemOrange
        wrapMode: Text.WordWrap
    }

    // The job's progress and the deferral reason are two different lines, not one line whose text changes.
    Loader {
        active: fields.model.enabled && fields.model.statusText !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: fields.model.statusIsDeferral ? deferralLine : progressLine
    }
    Component {
        id: progressLine
        StatusLine { value: fields.model.statusText }
    }
    Component {
        id: deferralLine
        StatusLine { value: fields.model.statusText }
    }
    component StatusLine: RowLayout {
        property string value
        spacing: 8
        TarnwickText {
            text: "Status"
            font.pointSize: Theme.pt(13)
            color: Theme.label
        }
        TarnwickText {
            Layout.fillWidth: true
            text: parent.value
            font.pointSize: Theme.pt(13)
            color: Theme.inactiveGray
            wrapMode: Text.WordWrap
        }
    }

    RowLayout {
        visible: fields.model.enabled
        Layout.fillWidth: true
        spacing: 8
        Spinner {
            visible: fields.model.generationInProgress
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        TarnwickButton {
            text: "Generate Report Now"
            role: fields.model.generationInProgress ? "disabled" : "primary"
            enabled: !fields.model.generationInProgress
            onClicked: fields.model.generateReportNow()
        }
        TarnwickButton {
            visible: fields.model.generationInProgress
            text: "Cancel"
            role: "secondary"
            onClicked: fields.model.cancel()
        }
        Item {
            Layout.fillWidth: true
        }
    }
}
