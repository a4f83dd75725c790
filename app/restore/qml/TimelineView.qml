import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Restore

// The revisions of one file, newest at the top. A card is picked by a click, the newer and older buttons, the up
// and down arrows (or "k" and "j") wherever the focus is, or by dragging: the card nearest the middle is picked.
Item {
    id: timeline
    required property RestoreViewModel viewModel
    property string fileDisplayName: ""
    property bool hasFileDisplayName: true
    property real containerHeight: 0

    readonly property var revisions: viewModel.revisions
    readonly property var ids: revisions.map(revision => revision.id)
    readonly property string selectedId: viewModel.selectedRevisionId
    readonly property bool atNewest: TimelineNavigation.isAtNewest(ids, selectedId)
    readonly property bool atOldest: TimelineNavigation.isAtOldest(ids, selectedId)
    readonly property var selectedRevision: {
        const index = ids.indexOf(selectedId)
        return selectedId.length > 0 && index >= 0 ? revisions[index] : null
    }
    implicitWidth: 360
    implicitHeight: 320

    function select(id) {
        if (id.length === 0)
            return
        viewModel.selectedRevisionId = id
        const index = ids.indexOf(id)
        if (index >= 0)
            list.positionViewAtIndex(index, ListView.Center)
    }
    function selectNewer() { select(TimelineNavigation.newerId(ids, selectedId)) }
    function selectOlder() { select(TimelineNavigation.olderId(ids, selectedId)) }
    function snapToNearest() {
        const positions = {}
        for (let index = 0; index < ids.length; ++index) {
            const card = list.itemAtIndex(index)
            if (card)
                positions[ids[index]] = card.y - list.contentY + card.height / 2
        }
        select(TimelineNavigation.nearestId(positions, ids, containerHeight))
    }
    function handleKey(key, text) {
        const action = TimelineNavigation.keyAction(key, text)
        if (action === TimelineNavigation.Newer)
            selectNewer()
        else if (action === TimelineNavigation.Older)
            selectOlder()
    }

    function centreSelected() {
        const index = ids.indexOf(selectedId)
        if (selectedId.length > 0 && index >= 0)
            list.positionViewAtIndex(index, ListView.Center)
    }

    Component.onCompleted: {
        containerHeight = height
        Qt.callLater(timeline.centreSelected)
    }
    // A list loaded anew may keep an older revision picked: it is brought into view, as at the start.
    onIdsChanged: Qt.callLater(timeline.centreSelected)

    // Not while a panel is over the screen: keys typed into it are the panel's.
    KeyMonitor {
        active: timeline.visible && !timeline.viewModel.overlay.isPresented
        onKeyPressed: (key, text) => timeline.handleKey(key, text)
    }

    ListView {
        id: list
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: controls.top
        anchors.bottomMargin: 8
        clip: true
        spacing: 4
        model: timeline.revisions
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        onMovementEnded: if (Math.abs(contentY - dragStart) >= 10) timeline.snapToNearest()
        onMovementStarted: dragStart = contentY
        property real dragStart: 0
        delegate: RevisionBubble {
            required property var modelData
            width: list.width
            revision: modelData
            fileDisplayName: timeline.fileDisplayName
            hasFileDisplayName: timeline.hasFileDisplayName
            isSelected: modelData.id === timeline.selectedId
            formatDate: text => timeline.viewModel.formatDate(text)
            onTapped: timeline.select(modelData.id)
        }
    }

    Row {
        id: controls
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 6
        TarnwickButton {
            objectName: "newerRevisionButton"
            role: "outline"
            text: Icons.glyph("chevron.up")
            font.family: Icons.family
            enabled: !timeline.atNewest
            opacity: timeline.atNewest ? 0.5 : 1
            ToolTip.visible: hovered
            ToolTip.text: "Select newer revision"
            onClicked: timeline.selectNewer()
        }
        TarnwickButton {
            objectName: "olderRevisionButton"
            role: "outline"
            text: Icons.glyph("chevron.down")
            font.family: Icons.family
            enabled: !timeline.atOldest
            opacity: timeline.atOldest ? 0.5 : 1
            ToolTip.visible: hovered
            ToolTip.text: "Select older revision"
            onClicked: timeline.selectOlder()
        }
        TarnwickText {
            anchors.verticalCenter: parent.verticalCenter
            width: controls.width - 100
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideMiddle
            text: {
                const revision = timeline.selectedRevision
                if (!revision)
                    return "No revision selected"
                const name = timeline.hasFileDisplayName ? timeline.fileDisplayName
                    : revision.hasOriginalFilename ? revision.originalFilename : revision.id
                return "Selected: " + name + " • " + timeline.viewModel.formatDate(revision.modifiedTime)
            }
            font.pointSize: Theme.pt(11)
            color: Theme.secondaryLabel
        }
    }
}
