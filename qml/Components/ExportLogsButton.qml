import QtQuick 2.12
import QtQuick.Layouts 1.12
import QtQuick.Controls.Material 2.12
import QtGraphicalEffects 1.12
import Qt.labs.platform 1.1 as Platform
import qml.Controls 1.0 as Controls
import qml.Style 1.0
import Core 1.0 as Core

Item {
    id: root

    // One layout sizes both faces: reading two layouts' sizes in one binding
    // loops while the icon loads.
    implicitWidth: faces.implicitWidth
    implicitHeight: faces.implicitHeight

    QtObject {
        id: _private

        property bool exporting: false
        property bool exportFailed: false
    }

    Core.QmlUtils { id: utils }

    StackLayout {
        id: faces

        anchors.fill: parent
        currentIndex: _private.exporting ? 1 : 0

        RowLayout {
            id: exportLogsLink
            objectName: "exportLogsLink"

            spacing: 10
            opacity: mouseArea.containsMouse ? 0.8 : 1

            Image {
                id: exportLogsImg
                source: Style.imgUrls.exportLogs

                ColorOverlay {
                    anchors.fill: parent
                    source: parent
                    color: Style.colors.quaboBlue
                }
            }

            Controls.Label {
                font.pixelSize: Style.fontSize.large
                Material.foreground: Style.colors.quaboBlue
                text: "Export logs"
            }

            Controls.Label {
                objectName: "exportFailedLabel"
                visible: _private.exportFailed
                font.pixelSize: Style.fontSize.large
                color: "#FF6B6B"
                text: "Export failed"
            }
        }

        Controls.LabeledBusyIndicator {
            id: exportInProgress
            objectName: "exportInProgress"

            spacing: 10
            indicator.opacity: 0.6
            indicator.implicitWidth: exportLogsImg.sourceSize.width
            label.text: "Exporting..."
            label.color: "white"
            label.opacity: 0.6
            label.font.pixelSize: Style.fontSize.large
        }
    }

    Platform.FileDialog {
        id: fileDialog
        objectName: "exportFileDialog"

        property var logsExporter: Core.ObjectCreator.createObject("LogsExporter")

        title: "Export logs to a ZIP"
        fileMode: Platform.FileDialog.SaveFile
        nameFilters: ["Zip files (*.zip)"]

        onAccepted: {
            var path = utils.urlToPath(fileDialog.file)
            if (path === "")
                return
            _private.exportFailed = false
            _private.exporting = true
            logsExporter.exportTo(path)
        }
    }

    Connections {
        target: fileDialog.logsExporter

        function onFinished(zipPath) {
            _private.exporting = false
            // The exporter leaves nothing behind on failure; the link comes
            // back so the user can try another place.
            _private.exportFailed = zipPath === ""
            if (zipPath !== "")
                Qt.openUrlExternally(utils.pathToUrl(utils.dirPath(zipPath)))
        }
    }

    Controls.PressArea {
        id: mouseArea
        objectName: "exportLogsArea"

        anchors.fill: parent
        hoverEnabled: true
        enabled: !_private.exporting
        cursorShape: containsMouse ? Qt.PointingHandCursor : Qt.ArrowCursor
        onActivated: {
            // A home without a desktop folder gets the proposal in the home
            // itself: a name in a missing folder would land in the working
            // directory.
            var folder = utils.urlToPath(
                        Platform.StandardPaths.writableLocation(Platform.StandardPaths.DesktopLocation))
            if (utils.validateDirPath(folder) !== Core.QmlUtils.FPErrNoErrors)
                folder = utils.urlToPath(
                            Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation))
            // The dialog opens on its folder, not on the proposed file's; and
            // Qt's widget dialog takes the proposed file only once it is shown.
            fileDialog.folder = utils.pathToUrl(folder)
            fileDialog.open()
            fileDialog.currentFile = utils.pathToUrl(folder + "/" + fileDialog.logsExporter.fileNameToExportTo())
        }
    }
}
