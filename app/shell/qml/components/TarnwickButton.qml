import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// The role-coloured rounded button nearly every screen uses. The role chooses text, fill and border; pressing dims
// it. A caller that wants the disabled look passes the role "disabled".
Button {
    id: control
    property string role: "primary" // primary, secondary, outline, disabled, warning
    property real cornerRadius: 12

    horizontalPadding: 10
    verticalPadding: 6
    focusPolicy: Qt.NoFocus
    font.pointSize: Theme.pt(13)
    opacity: down ? 0.85 : 1
    // What a screen reader calls the button: the words of its label, whenever the reader starts; a button that shows
    // only a symbol (an icon, or a glyph of the icon font, which a voice cannot say) is called by its help.
    Accessible.name: {
        const words = text.replace(/[\uE000-\uF8FF]|[\uDB80-\uDBFF][\uDC00-\uDFFF]/g, "").trim()
        return words !== "" ? words : ToolTip.text
    }
    // Qt Quick 6.4 leaves a screen reader's press on a button without effect: it clicks, as a tap does.
    Accessible.onPressAction: if (enabled) clicked()

    readonly property color textColor: role === "primary" ? "white"
        : role === "warning" ? Theme.warningText
        : role === "disabled" ? Theme.systemGray : Theme.label
    readonly property color fillColor: role === "primary" ? Theme.accentBlue
        : role === "warning" ? Theme.warningFill
        : role === "secondary" ? Theme.faded(Theme.separator, 0.7)
        : role === "disabled" ? Theme.faded(Theme.separator, 0.4) : "transparent"
    readonly property color borderColor: role === "primary" ? "transparent"
        : role === "warning" ? Theme.warningFill
        : role === "secondary" ? Theme.faded(Theme.separator, 0.8)
        : role === "disabled" ? Theme.faded(Theme.separator, 0.4) : Theme.separator

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 24
        radius: control.cornerRadius
        color: control.fillColor
        border.width: control.role === "primary" ? 0 : 1
        border.color: control.borderColor
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
