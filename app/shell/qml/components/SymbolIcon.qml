import QtQuick
import Tarnwick.Shell

// One icon of the application's icon set, named by its symbol name.
Text {
    id: icon
    property string name
    property real size: 16
    text: Icons.glyph(name)
    font.family: Icons.family
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
}
