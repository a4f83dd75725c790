import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// One labelled setting of the settings window (the shared row frame). It hides itself while no account is connected
// (hideIfNotSignedIn) or when it belongs to a provider other than the stored primary one (hideIfNotProvider, a
// provider's raw value).
SettingRowFrame {
    id: row
    required property SettingsViewModel viewModel
    property bool hideIfNotSignedIn: false
    property string hideIfNotProvider: ""
    // False for a row its section leaves out altogether.
    property bool present: true

    readonly property bool providerMismatch: hideIfNotProvider !== ""
        && hideIfNotProvider !== viewModel.storedPrimaryProvider
    readonly property bool shown: present && (hideIfNotSignedIn ? viewModel.isStorageConnected && !providerMismatch
        : !providerMismatch)

    visible: shown
    implicitHeight: shown ? naturalHeight : 0
    height: implicitHeight
}
