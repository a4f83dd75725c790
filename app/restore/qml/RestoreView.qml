import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import Tarnwick.Shell
import Tarnwick.Restore

// The restore tab: browse the backup as a tree, pick a folder, a file or a revision, restore it into a folder of
// this computer, export a folder to My Drive, and in God Mode delete a remote folder.
Item {
    id: view
    required property RestoreViewModel viewModel
    // Tests and previews show a state without loading anything remote.
    property bool loadsOnAppear: true
    property real sizeOpacity: 0

    readonly property bool connected: viewModel.isProviderConnected && viewModel.isNetworkConnected
    readonly property bool busy: viewModel.overlay.isPresented || viewModel.isRefreshing
    readonly property real inset: Theme.screenMargin
    implicitWidth: 800
    implicitHeight: 600

    // Each time the screen comes on screen (the main window keeps it while other tabs show), so that a backup made
    // meanwhile is listed; not while a load or a restore runs, as Refresh does not.
    function appear() {
        viewModel.refreshPreferences()
        viewModel.attachAuthService()
        if (loadsOnAppear && viewModel.isStorageConnected && !viewModel.isRefreshing && !viewModel.isRestoring)
            viewModel.requestRoots()
    }
    Component.onCompleted: if (visible) appear()
    onVisibleChanged: if (visible) appear()

    Connections {
        target: view.viewModel
        function onIsStorageConnectedChanged() {
            if (!view.loadsOnAppear)
                return
            if (view.viewModel.isStorageConnected)
                view.viewModel.requestRoots()
            else
                view.viewModel.resetBrowsingState()
        }
        function onSelectedNodeIdChanged() {
            if (view.loadsOnAppear)
                selectionDebounce.restart()
        }
        function onIsRestoringChanged() {
            if (view.viewModel.isRestoring)
                view.viewModel.overlay.present(progressCard)
            else
                view.viewModel.overlay.dismiss()
        }
        function onIsCalculatingSizeChanged() {
            if (view.viewModel.isCalculatingSize)
                view.sizeOpacity = 0
            else
                sizeFade.restart()
        }
    }

    // A run of selection changes closer together than 80 ms reaches the view model once, for the last one.
    Timer {
        id: selectionDebounce
        interval: 80
        onTriggered: view.viewModel.requestRevisions(view.viewModel.selectedNodeId)
    }
    NumberAnimation {
        id: sizeFade
        target: view
        property: "sizeOpacity"
        to: 1
        duration: 200
        easing.type: Easing.InQuad
    }

    Component {
        id: progressCard
        RestoreProgressOverlayView {
            viewModel: view.viewModel
        }
    }
    Component {
        id: exportSheet
        ExportSheet {
            node: view.exportNode
            defaultFileName: view.exportNode ? view.exportNode.name : ""
            stripEncSuffix: view.viewModel.stripEncSuffix
            onCancelled: view.viewModel.overlay.dismiss()
            onExportConfirmed: name => {
                const node = view.exportNode
                view.viewModel.overlay.dismiss()
                view.viewModel.requestExport(node)
            }
        }
    }
    property CloudNode exportNode: null

    function presentExportSheet(node) {
        exportNode = node
        viewModel.overlay.present(exportSheet)
    }
    function restoreNode(node, revisionId) {
        const destination = viewModel.chooseDestinationFolder()
        if (destination.length > 0)
            viewModel.requestRestore(node, revisionId, destination)
    }
    function refreshOrShowProgress() {
        if (viewModel.isRestoring)
            viewModel.overlay.present(progressCard)
        else
            viewModel.requestRoots()
    }

    // The screen beneath the error alert, blurred while the alert is up (dimmed only where blur is not available).
    Item {
        id: screenContent
        anchors.fill: parent
        layer.enabled: view.viewModel.hasError && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: FastBlur { radius: 32 }

        // Main area: a message, the loader or the tree with the detail pane.
        Item {
            id: mainArea
            anchors.fill: parent
            readonly property string message: !view.viewModel.isStorageConnected
                ? "Please sign into your Storage Provider account in Settings > Storage Provider."
                : !view.viewModel.isNetworkConnected
                    ? "No network connection. Please check your internet connection and try again."
                    : (!view.viewModel.hasContent && !view.viewModel.isRefreshing)
                        ? "No backups found. Try using the \"Refresh\" button to reload." : ""

            TarnwickText {
                visible: mainArea.message.length > 0
                anchors.centerIn: parent
                width: parent.width - 2 * view.inset
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                objectName: "emptyStateMessage"
                text: mainArea.message
                font.pointSize: Theme.pt(17)
                color: Theme.placeholderText
            }

            Item {
                id: content
                visible: mainArea.message.length === 0
                anchors.fill: parent
                // Clear of the header and the footer, whatever height the desktop's font gives them.
                anchors.topMargin: header.height + 20
                anchors.bottomMargin: footer.height + 12
                anchors.leftMargin: 16
                anchors.rightMargin: 16

                TarnwickLoader {
                    anchors.centerIn: parent
                    loaderText: "Loading..."
                    visible: opacity > 0
                    opacity: view.viewModel.isRefreshing ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.InQuad } }
                }

                Row {
                    anchors.fill: parent
                    spacing: 12
                    visible: opacity > 0
                    opacity: view.viewModel.isRefreshing ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }

                    ListView {
                        id: tree
                        objectName: "restoreTree"
                        width: Math.max(300, Math.min(480, parent.width * 0.45))
                        height: parent.height
                        clip: true
                        model: view.viewModel.treeRows
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        // A row of the view model's tree rows: a folder opened or closed inserts or removes only
                        // the rows below it, so a row's own handler always finishes in a live row.
                        delegate: Loader {
                            id: treeRow
                            required property string kind
                            required property CloudNode node
                            required property int indentation
                            required property int childCount
                            required property bool isCurrent
                            required property bool hasCreatedTime
                            required property string createdText
                            width: tree.width
                            sourceComponent: kind === "node" ? nodeRow
                                : kind === "candidate" ? candidateHeader : rootHeader
                            Component {
                                id: nodeRow
                                NodeRow {
                                    node: treeRow.node
                                    indentation: treeRow.indentation
                                    selectedNodeId: view.viewModel.selectedNodeId
                                    stripEncSuffix: view.viewModel.stripEncSuffix
                                    showExportToDrive: view.viewModel.showExportToDrive
                                    onSelected: id => view.viewModel.selectedNodeId = id
                                    onLoadChildren: node => view.viewModel.requestChildren(node)
                                    onExportRequested: node => view.presentExportSheet(node)
                                }
                            }
                            Component {
                                id: rootHeader
                                Row {
                                    spacing: 6
                                    height: 28
                                    width: tree.width
                                    SymbolIcon { name: "folder.fill"; color: Theme.accentBlue; anchors.verticalCenter: parent.verticalCenter }
                                    TarnwickText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "Tarnwick"
                                        font.weight: Font.DemiBold
                                        font.pointSize: Theme.pt(13)
                                        color: Theme.label
                                        width: tree.width - 110
                                    }
                                    TarnwickText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: RestoreFormat.itemCount(treeRow.childCount)
                                        font.pointSize: Theme.pt(11)
                                        color: Theme.secondaryLabel
                                    }
                                }
                            }
                            Component {
                                id: candidateHeader
                                Row {
                                    spacing: 6
                                    height: 40
                                    width: tree.width
                                    SymbolIcon {
                                        name: "folder.fill"
                                        color: treeRow.isCurrent ? Theme.successGreen : Theme.accentBlue
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Column {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: tree.width - 110
                                        Row {
                                            spacing: 6
                                            TarnwickText { text: "TarnwickBackup"; font.weight: Font.DemiBold; font.pointSize: Theme.pt(13); color: Theme.label }
                                            Rectangle {
                                                visible: treeRow.isCurrent
                                                radius: height / 2
                                                color: Theme.faded(Theme.successGreen, 0.15)
                                                width: currentBadge.implicitWidth + 10
                                                height: currentBadge.implicitHeight + 2
                                                TarnwickText { id: currentBadge; anchors.centerIn: parent; text: "Current"; font.pointSize: Theme.pt(10); color: Theme.successGreen }
                                            }
                                        }
                                        TarnwickText {
                                            visible: treeRow.hasCreatedTime
                                            text: "Created " + treeRow.createdText
                                            font.pointSize: Theme.pt(10)
                                            color: Theme.secondaryLabel
                                        }
                                    }
                                    TarnwickText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: RestoreFormat.itemCount(treeRow.childCount)
                                        font.pointSize: Theme.pt(11)
                                        color: Theme.secondaryLabel
                                    }
                                }
                            }
                        }
                    }

                    RestoreDetailPane {
                        width: Math.max(320, parent.width - tree.width - parent.spacing)
                        height: parent.height
                        viewModel: view.viewModel
                        selectedNode: view.viewModel.selectedNode
                        onRestoreFolderRequested: node => view.restoreNode(node, "")
                        onRestoreRevisionRequested: node => view.restoreNode(node, view.viewModel.selectedRevisionId)
                        onForceDeleteRequested: node => view.viewModel.requestForceDelete(node)
                    }
                }
            }
        }

        // Header.
        Item {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.max(80, headerTexts.implicitHeight + 24)
            FadeBackgroundLayer { anchors.fill: parent }
            Column {
                id: headerTexts
                anchors.left: parent.left
                anchors.leftMargin: view.inset
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                TarnwickText {
                    objectName: "screenTitle"
                    text: "Restore Files"
                    font.pointSize: Theme.pt(22)
                    font.bold: true
                    color: Theme.label
                }
                TarnwickText {
                    text: "Browse your archive below to restore folders or specific file versions."
                    font.pointSize: Theme.pt(13)
                    color: Theme.secondaryLabel
                }
            }
            Item {
                anchors.right: parent.right
                anchors.rightMargin: view.inset
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                SuccessGlow {
                    anchors.centerIn: parent
                    visible: view.connected
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    size: 16
                    name: view.connected ? "externaldrive.badge.icloud" : "externaldrive.trianglebadge.exclamationmark"
                    color: view.connected ? Theme.successGreen : Theme.secondaryLabel
                    opacity: view.connected ? 1 : 0.5
                    ToolTip.visible: connectionHover.hovered
                    ToolTip.text: view.connected ? "Connected." : "Not connected."
                    HoverHandler { id: connectionHover }
                }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.separator }
        }

        // Footer.
        Item {
            id: footer
            objectName: "restoreFooter"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Math.max(48, refreshButton.implicitHeight + 16)
            FadeBackgroundLayer { anchors.fill: parent; vertical: true }
            Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.separator }
            TarnwickButton {
                id: refreshButton
                visible: view.viewModel.isStorageConnected
                anchors.left: parent.left
                anchors.leftMargin: view.inset
                anchors.verticalCenter: parent.verticalCenter
                role: view.busy ? "disabled" : "primary"
                enabled: !view.busy
                text: view.viewModel.isRestoring ? "View download progress"
                    : view.viewModel.isRefreshing ? "Refreshing" : "Refresh"
                onClicked: view.refreshOrShowProgress()
                // A turning arrow while a restore or a refresh runs, the still refresh symbol otherwise.
                contentItem: Row {
                    id: refreshLabel
                    spacing: 6
                    readonly property bool working: view.viewModel.isRestoring || view.viewModel.isRefreshing
                    SymbolIcon {
                        visible: !refreshLabel.working
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.clockwise"
                        size: 13
                        color: refreshButton.textColor
                    }
                    SymbolIcon {
                        id: refreshSpinner
                        visible: refreshLabel.working
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.clockwise"
                        size: 13
                        color: refreshButton.textColor
                        RotationAnimation on rotation {
                            running: refreshLabel.working && refreshSpinner.visible
                            from: 0
                            to: 360
                            duration: 1000
                            loops: Animation.Infinite
                        }
                    }
                    TarnwickText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: refreshButton.text
                        font: refreshButton.font
                        color: refreshButton.textColor
                    }
                }
            }
            TarnwickText {
                visible: view.viewModel.hasBackupTotalSize
                anchors.right: parent.right
                anchors.rightMargin: view.inset
                anchors.verticalCenter: parent.verticalCenter
                text: RestoreFormat.byteCount(view.viewModel.backupTotalSize)
                font.pointSize: Theme.pt(11)
                font.weight: Font.DemiBold
                color: Theme.secondaryLabel
                opacity: view.sizeOpacity
                onVisibleChanged: if (visible && !view.viewModel.isCalculatingSize) sizeFade.restart()
                Component.onCompleted: if (visible && !view.viewModel.isCalculatingSize) sizeFade.restart()
            }
        }
    }

    // The error alert, over the whole screen while the view model has an error to tell.
    Rectangle {
        anchors.fill: parent
        visible: view.viewModel.hasError
        color: Theme.isDark ? Qt.rgba(0, 0, 0, 0.35) : Qt.rgba(0, 0, 0, 0.18)
        z: 10
        MouseArea { anchors.fill: parent }
        Item {
            anchors.centerIn: parent
            width: 360
            height: alertColumn.implicitHeight + 40
            TarnwickPopupBackground { anchors.fill: parent }
            Column {
                id: alertColumn
                anchors.fill: parent
                anchors.margins: 20
                spacing: 12
                TarnwickText { text: "Error"; font.pointSize: Theme.pt(15); font.weight: Font.DemiBold; color: Theme.label }
                TarnwickText {
                    width: parent.width
                    text: view.viewModel.errorMessage
                    wrapMode: Text.WordWrap
                    font.pointSize: Theme.pt(13)
                    color: Theme.label
                }
                TarnwickButton {
                    anchors.right: parent.right
                    text: "OK"
                    onClicked: view.viewModel.errorMessage = ""
                }
            }
        }
    }
}
