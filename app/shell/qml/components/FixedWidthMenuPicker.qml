import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// A pop-up choice of a few options pinned to a fixed width, so that rows of pickers line up. `options` is a list
// of {tag, title}; picking an item writes its tag to `selection`. A selection that matches no tag shows the first
// item and leaves `selection` alone.
ComboBox {
    id: picker
    property var options: []
    property var selection
    property real fixedWidth: 120
    signal picked(var tag)

    width: fixedWidth
    implicitWidth: fixedWidth
    focusPolicy: Qt.NoFocus
    model: options.map(option => option.title)
    currentIndex: indexOf(selection, options)

    // The last option whose tag equals the selection; 0 when none does.
    function indexOf(value, list) {
        let found = 0
        for (let i = 0; i < list.length; ++i) {
            if (list[i].tag === value)
                found = i
        }
        return list.length === 0 ? -1 : found
    }
    // Drawn in the application's look, light or dark, like the rest of the window.
    contentItem: Text {
        leftPadding: 10
        rightPadding: picker.indicator.width + 6
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: picker.displayText
        color: Theme.label
        font.pointSize: Theme.pt(13)
    }
    indicator: SymbolIcon {
        x: picker.width - width - 8
        y: (picker.height - height) / 2
        name: "chevron.down"
        size: 12
        color: Theme.secondaryLabel
    }
    background: Rectangle {
        implicitHeight: 28
        radius: 7
        color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.08) : Theme.controlBackground
        border.width: 1
        border.color: Theme.separator
    }
    delegate: ItemDelegate {
        required property int index
        required property var modelData
        width: picker.width
        highlighted: picker.highlightedIndex === index
        contentItem: Text {
            text: parent.modelData
            color: Theme.label
            font.pointSize: Theme.pt(13)
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 5
            color: parent.highlighted ? Theme.faded(Theme.accentBlue, Theme.isDark ? 0.45 : 0.15) : "transparent"
        }
    }
    popup.background: Rectangle {
        radius: 8
        color: Theme.isDark ? Qt.rgba(0.17, 0.17, 0.18, 1) : Theme.controlBackground
        border.width: 1
        border.color: Theme.separator
    }

    onActivated: index => {
        if (index < 0 || index >= options.length)
            return
        selection = options[index].tag
        picked(options[index].tag)
        currentIndex = Qt.binding(() => indexOf(selection, options))
    }
}
