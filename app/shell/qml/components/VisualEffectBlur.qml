import QtQuick
import Tarnwick.Shell

// A translucent material fill chosen by the platform material number: thick, regular, thin or ultra-thin.
Rectangle {
    id: material
    property bool emphasized: false
    property int material: 13
    property int blendingMode: 1
    property int state: 1

    readonly property real thickness: {
        switch (material) {
        case 3: case 4: case 7: return 0.92
        case 15: case 17: return 0.62
        case 18: case 21: case 22: return 0.45
        default: return 0.78
        }
    }
    color: Theme.faded(Theme.windowBackground, thickness)
}
