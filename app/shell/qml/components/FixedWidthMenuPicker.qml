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
    onActivated: index => {
        if (index < 0 || index >= options.length)
            return
        selection = options[index].tag
        picked(options[index].tag)
        currentIndex = Qt.binding(() => indexOf(selection, options))
    }
}
