import QtQuick
import Tarnwick.Shell
import QtQuick.Window

// The window's own close, minimise and zoom buttons; the symbols show on all three while the pointer is over the
// row. Each acts on the window it is clicked in.
Item {
    id: row
    property bool isHovering: hover.hovered
    property bool isGraphite: false
    property color graphiteColor: Theme.graphiteGray
    implicitHeight: buttons.implicitHeight + 8

    HoverHandler {
        id: hover
    }
    Row {
        id: buttons
        x: 8
        y: 8
        spacing: 8.5
        TLButton {
            color: row.isGraphite ? row.graphiteColor : Theme.trafficLightRed
            icon: "xmark"
            help: "Close"
            isHovering: row.isHovering
            onActivated: if (row.Window.window) row.Window.window.close()
        }
        TLButton {
            color: row.isGraphite ? row.graphiteColor : Theme.trafficLightYellow
            icon: "minus"
            help: "Minimize"
            isHovering: row.isHovering
            onActivated: if (row.Window.window) row.Window.window.showMinimized()
        }
        TLButton {
            color: row.isGraphite ? row.graphiteColor : Theme.trafficLightGreen
            icon: "arrow.up.left.and.arrow.down.right"
            help: "Zoom"
            isHovering: row.isHovering
            onActivated: {
                const window = row.Window.window
                if (!window)
                    return
                if (window.visibility === Window.Maximized)
                    window.showNormal()
                else
                    window.showMaximized()
            }
        }
    }
}
