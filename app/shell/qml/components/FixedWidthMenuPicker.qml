import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// A pop-up choice of a few options pinned to a fixed width, so that rows of pickers line up. `options` is a list
// of {tag, title}. It shows the option whose tag is `selection`, as its owner binds it, and no option when none is;
// picking an item only reports its tag through `picked`, and the owner's answer is what shows.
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

    // The option whose tag equals the selection; -1 when none does.
    function indexOf(value, list) {
        for (let i = 0; i < list.length; ++i) {
            if (list[i].tag === value)
                return i
        }
        return -1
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

    // The pop-up moved the current entry itself: bind it back to the selection, whether the owner took the pick
    // or not.
    onActivated: index => {
        if (index >= 0 && index < options.length)
            picked(options[index].tag)
        currentIndex = Qt.binding(() => indexOf(selection, options))
    }
}
