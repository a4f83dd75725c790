import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// One labelled setting: the title in a fixed column on the left; on the right an optional description, the control
// and an optional caption. It hides itself while no account is connected (hideIfNotSignedIn) or when it belongs to
// a provider other than the stored primary one (hideIfNotProvider, a provider's raw value).
Item {
    id: row
    required property SettingsViewModel viewModel
    property bool hideIfNotSignedIn: false
    property string hideIfNotProvider: ""
    // False for a row its section leaves out altogether.
    property bool present: true
    property string title
    property string description
    property string caption
    default property alias content: control.data

    readonly property bool providerMismatch: hideIfNotProvider !== ""
        && hideIfNotProvider !== viewModel.storedPrimaryProvider
    readonly property bool shown: present && (hideIfNotSignedIn ? viewModel.isStorageConnected && !providerMismatch
        : !providerMismatch)

    visible: shown
    width: parent ? parent.width : 600
    implicitHeight: shown ? Math.max(titleText.implicitHeight, right.implicitHeight) : 0
    height: implicitHeight

    Text {
        id: titleText
        width: 200
        text: row.title
        font.pointSize: Theme.pt(13)
        font.weight: Font.DemiBold
        color: Theme.isDark ? Qt.rgba(96 / 255, 165 / 255, 250 / 255, 1) : Qt.rgba(30 / 255, 64 / 255, 175 / 255, 1)
        wrapMode: Text.WordWrap
    }

    Column {
        id: right
        x: 208
        width: row.width - 208
        spacing: 12
        Text {
            width: parent.width
            visible: row.description !== ""
            text: row.description
            font.pointSize: Theme.pt(13)
            color: Theme.secondaryLabel
            wrapMode: Text.WordWrap
        }
        Item {
            id: control
            width: parent.width
            implicitHeight: childrenRect.height + (row.description !== "" ? 4 : 0)
            height: implicitHeight
        }
        Text {
            width: parent.width - 6
            visible: row.caption !== ""
            text: row.caption
            font.pointSize: Theme.pt(11)
            color: Theme.secondaryLabel
            horizontalAlignment: Text.AlignRight
        }
    }
}
