import QtQuick
import Tarnwick.Shell

// A tinted symbol for a section of the report screens.
SymbolIcon {
    property string systemName
    property string accessibilityLabel
    name: systemName
    color: Theme.progressBlue
    Accessible.name: accessibilityLabel
}
