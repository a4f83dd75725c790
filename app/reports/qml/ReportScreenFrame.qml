import QtQuick
import QtQuick.Layouts
import Tarnwick.Shell

// The frame both report screens share: the content under a header bar (title, subtitle, "Mark all viewed") and a
// footer bar (the clear button), both fading into the content; a message fills the area instead of the content
// while there is one. The bar buttons exist only while the account is connected.
Item {
    id: frame
    property string title
    property string subtitle
    // Shown in the middle instead of the content while not empty.
    property string message
    property bool showsBarButtons: true
    property string clearButtonText
    property string clearButtonRole: "secondary"
    property bool clearButtonEnabled: true
    // The content: the report list; it lays itself out over the whole frame and keeps clear of the bars itself.
    default property alias content: contentArea.data
    readonly property real headerHeight: header.height
    readonly property real footerHeight: footer.height
    signal markAllViewedClicked()
    signal clearClicked()

    clip: true

    Item {
        id: contentArea
        anchors.fill: parent
        visible: frame.message === ""
    }

    Text {
        anchors.fill: parent
        visible: frame.message !== ""
        text: frame.message
        font.pointSize: Theme.pt(20)
        color: Theme.placeholderText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        leftPadding: Theme.screenMargin
        rightPadding: Theme.screenMargin
    }

    Item {
        id: header
        objectName: "screenHeader"
        z: 1
        width: parent.width
        height: headerRow.implicitHeight + 32
        FadeBackgroundLayer {
            anchors.fill: parent
            fadeStart: 0.65
        }
        RowLayout {
            id: headerRow
            x: Theme.screenMargin
            y: 16
            width: parent.width - 2 * Theme.screenMargin
            Column {
                spacing: 6
                Layout.fillWidth: true
                Text {
                    text: frame.title
                    font.pointSize: Theme.pt(22)
                    font.bold: true
                    color: Theme.label
                }
                Text {
                    width: parent.width
                    text: frame.subtitle
                    font.pointSize: Theme.pt(13)
                    color: Theme.secondaryLabel
                    wrapMode: Text.WordWrap
                }
            }
            TarnwickButton {
                visible: frame.showsBarButtons
                text: "Mark all viewed"
                role: "secondary"
                onClicked: frame.markAllViewedClicked()
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }

    Item {
        id: footer
        z: 1
        anchors.bottom: parent.bottom
        width: parent.width
        height: Math.max(footerRow.implicitHeight, 24) + 24
        FadeBackgroundLayer {
            anchors.fill: parent
            fadeStart: 0.65
            rotation: 180
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.separator
        }
        RowLayout {
            id: footerRow
            x: Theme.screenMargin
            width: parent.width - 2 * Theme.screenMargin
            anchors.verticalCenter: parent.verticalCenter
            Item {
                Layout.fillWidth: true
            }
            TarnwickButton {
                visible: frame.showsBarButtons
                text: frame.clearButtonText
                role: frame.clearButtonRole
                enabled: frame.clearButtonEnabled
                onClicked: frame.clearClicked()
            }
        }
    }
}
