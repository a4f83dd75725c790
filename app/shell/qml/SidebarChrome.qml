import QtQuick
import Tarnwick.Shell

// The sidebar's background panel and its keyline.
Item {
    id: chrome
    property real navWidth: 150
    property real inset: 6
    readonly property real innerRadius: 12
    property real backgroundOpacity: 0.28
    property real keylineOpacity: 0.72
    property real keylineWidthMultiplier: 2
    readonly property real keylineWidth: Math.max(keylineWidthMultiplier, 0.5) / Math.max(Screen.devicePixelRatio, 1)

    anchors.fill: parent

    Rectangle {
        x: chrome.inset
        y: chrome.inset
        width: chrome.navWidth
        height: chrome.height - 2 * chrome.inset
        radius: chrome.innerRadius
        color: Theme.isDark ? Theme.faded(Theme.windowBackground, chrome.backgroundOpacity + 0.5)
                            : Theme.controlBackground
        border.width: chrome.keylineWidth
        border.color: Theme.faded(Theme.separator, chrome.keylineOpacity)
    }
}
