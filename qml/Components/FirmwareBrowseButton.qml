import QtQuick 2.12
import QtQuick.Shapes 1.12
import QtQuick.Layouts 1.12
import QtQuick.Controls 2.12
import Qt.labs.platform 1.0 as Platform
import qml.Controls 1.0 as Controls
import qml.Style 1.0
import qml.Utils 1.0

Rectangle {
    id: root

    // The model of the enclosing firmware screen; it decides the filters.
    property int orvixModel: -1
    property alias fileDialog: fileDialog

    signal fileAccepted(string fileUrl)

    readonly property var defaultFilenameFilter: [
        "Zipped firmware files (*.zip)", "Firmware image files (*.img *.sdimg)", "All Files (*)"
    ]
    readonly property var edisonFilenameFilter: ["Zipped firmware files (*.zip)", "All Files (*)"]

    Layout.fillWidth: true
    Layout.leftMargin: shapePath.strokeWidth
    Layout.topMargin: Style.materialMargin
    Layout.bottomMargin: Style.materialMargin
    color: "transparent"
    radius: 2
    opacity: selectArea.containsMouse ? 0.8 : 1

    Shape {
        id: outline
        objectName: "browseOutline"

        anchors.fill: parent

        ShapePath {
            id: shapePath

            // Each stroke runs half its width inside the zone's edge, so no
            // side lies on the edge of the step's clip, at any scale.
            readonly property real inset: strokeWidth / 2
            readonly property real left: inset
            readonly property real top: inset
            readonly property real right: root.width - inset
            readonly property real bottom: root.height - inset
            readonly property real r: root.radius

            strokeColor: Style.colors.quaboBlue
            strokeWidth: 1
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [6, 8]

            startX: shapePath.left + shapePath.r; startY: shapePath.top
            PathLine { x: shapePath.right - shapePath.r; y: shapePath.top }
            PathMove { x: shapePath.right; y: shapePath.top + shapePath.r }
            PathLine { x: shapePath.right; y: shapePath.bottom - shapePath.r }
            PathMove { x: shapePath.right - shapePath.r; y: shapePath.bottom }
            PathLine { x: shapePath.left + shapePath.r; y: shapePath.bottom }
            PathMove { x: shapePath.left; y: shapePath.bottom - shapePath.r }
            PathLine { x: shapePath.left; y: shapePath.top + shapePath.r }
        }
    }

    Label {
        anchors.centerIn: parent
        text: "Browse"
        color: Style.colors.quaboBlue
        font.pixelSize: Style.fontSize.medium
    }

    Controls.PressArea {
        id: selectArea
        objectName: "browseArea"

        anchors.fill: parent
        hoverEnabled: true
        // Inside the dashes: the zone fills the step's width.
        focusMark.spread: -3
        onActivated: fileDialog.open()
    }

    Platform.FileDialog {
        id: fileDialog
        objectName: "firmwareFileDialog"

        title: "Choose a firmware image file"
        nameFilters: Utils.isEdisonOrvix(root.orvixModel) ? root.edisonFilenameFilter
                                                          : root.defaultFilenameFilter
        onAccepted: root.fileAccepted(fileDialog.file)
    }
}
