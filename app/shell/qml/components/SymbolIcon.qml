import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell

// One icon of a view, named by its symbol name: the desktop's icon where its theme has one, else the application's.
// An icon that tells something carries help (or a name): a screen reader reads it by that; any other icon is
// decoration and stays out of the accessibility tree.
ThemeIcon {
    Accessible.role: Accessible.Graphic
    Accessible.name: ToolTip.text
    Accessible.ignored: Accessible.name === ""
}
