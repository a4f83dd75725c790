import QtQuick
import Tarnwick.Shell

// One icon of a view, named by its symbol name: the desktop's icon where its theme has one, else the application's.
ThemeIcon {
}
