import QtQuick

// A text of the window, as a screen reader reads it: Qt Quick 6.4 leaves a plain Text out of the accessibility tree,
// so each text a user should hear names itself with what it shows (without the markup of a styled text). A label
// that a control already reads as its own name stays a plain Text.
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: textFormat === Text.PlainText ? text : text.replace(/<[^>]*>/g, "")
}
