import QtQuick 2.12
import QtQuick.Shapes 1.12
import QtQuick.Layouts 1.12
import QtQuick.Controls 2.12
import Qt.labs.platform 1.0 as Platform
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
        anchors.fill: parent

        ShapePath {
            id: shapePath

            readonly property real w: root.width
            readonly property real h: root.height
            readonly property real r: root.radius

            strokeColor: Style.colors.quaboBlue
            strokeWidth: 1
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [6, 8]

            startX: r; startY: 0
            PathLine { x: shapePath.w - shapePath.r; y: 0 }
            PathMove { x: shapePath.w; y: shapePath.r }
            PathLine { x: shapePath.w; y: shapePath.h - shapePath.r }
            PathMove { x: shapePath.w - shapePath.r; y: shapePath.h }
            PathLine { x: shapePath.r; y: shapePath.h }
            PathMove { x: 0; y: shapePath.h - shapePath.r }
            PathLine { x: 0; y: shapePath.r }
        }
    }

    Label {
        anchors.centerIn: parent
        text: "Browse"
        color: Style.colors.quaboBlue
        font.pixelSize: Style.fontSize.medium
    }

    MouseArea {
        id: selectArea
        objectName: "browseArea"

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: fileDialog.open()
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
