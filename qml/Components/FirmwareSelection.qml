import QtQuick 2.12
import QtQuick.Layouts 1.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import Qt.labs.platform 1.0 as Platform
import qml.Components 1.0
import qml.Controls 1.0 as Controls
import qml.Style 1.0
import qml.Utils 1.0
import Core 1.0 as Core

ColumnLayout {
    id: root

    property int orvixModel: Core.FlashingManager.NoDevice
    property string selectedImagePath: ""
    property DropArea windowDropArea: placeholderDropArea

    signal firmwareSelected()

    Core.QmlUtils { id: utils }
    Core.FirmwareProcessingPipeBuilder { id: pipeBuilder }

    DropArea {
        id: placeholderDropArea
        enabled: false
    }

    QtObject {
        id: _private

        property var downloaderPipe: null
        property var extractorPipe: null
        property var verifierPipe: null
        property var processingPipe: null
        // What the settings remember once the running pipe has succeeded:
        // the input of that run (for a download, the downloaded archive).
        property string pendingLastImagePath: ""
        property Component offerComponent: checkingForFirmware
        property bool offerVisible: true
        property bool destroying: false

        readonly property var currentProcessor: processingPipe ? processingPipe.currentElem : null
        readonly property bool isPipeFailed: currentProcessor !== null
                                             && currentProcessor.state === Core.FirmwareProcessor.Failed
        readonly property bool isFirmwareSetOrInProcessing: root.selectedImagePath !== ""
                                                            || imgProcessingLoader.state === "processing"

        function setImagePath(imagePath) {
            root.selectedImagePath = imagePath
        }

        function saveLastImagePath(imagePath) {
            Core.AppSettings.lastFirmwareImagePath = imagePath
        }

        function setProcessingFlag(flag) {
            Core.FirmwareProcessingContext.setProcessingFlag(flag)
        }

        function isDownloaderPipe() {
            return processingPipe !== null && processingPipe === downloaderPipe
        }

        function getLatestVersion() {
            var versions = Core.FirmwareProcessingContext.versionsList
            return versions.length > 0 ? versions[versions.length - 1] : ""
        }

        function getProcessingProgressRatio() {
            if (!currentProcessor || currentProcessor.bytesTotal <= 0)
                return 0
            return Math.min(1, Math.max(0, currentProcessor.bytesProcessed / currentProcessor.bytesTotal))
        }

        // Every start goes through here. A pipe that still runs is cancelled
        // first: its end clears the context's options, so the flag for the
        // new run is set only afterwards.
        function startProcessing(pipe, input, flag, lastImagePath) {
            cancelAndResetPipe()
            setImagePath("")
            if (flag !== Core.FirmwareProcessingContext.NoOptions)
                setProcessingFlag(flag)
            processingPipe = pipe
            pendingLastImagePath = lastImagePath
            pipe.run(input)
            if (pendingLastImagePath === "" && currentProcessor)
                pendingLastImagePath = currentProcessor.fileBeingProcessed
        }

        // A local file, not a folder or a device: the only kind of path that
        // may become the image.
        function isRegularFile(path) {
            return path !== "" && utils.validateFilePath(path) !== Core.QmlUtils.FPErrNotExist
        }

        function processInputFile(fileUrl, flag) {
            var path = utils.urlToPath(fileUrl)
            // Not a local file: nothing to process and nothing to remember.
            if (path === "")
                return
            var pipe = utils.fileSuffix(path).toLowerCase() === "zip" ? extractorPipe : verifierPipe
            startProcessing(pipe, path, flag === undefined ? Core.FirmwareProcessingContext.NoOptions : flag, path)
        }

        function restoreLastImagePath() {
            var lastPath = Core.AppSettings.lastFirmwareImagePath
            if (lastPath === "") {
                setImagePath("")
                return
            }
            processInputFile(utils.pathToUrl(lastPath), Core.FirmwareProcessingContext.IgnoreVerification)
        }

        function downloadLatest() {
            var info = Core.FirmwareProcessingContext.getInfoByVersion(getLatestVersion())
            startProcessing(downloaderPipe, info.url, Core.FirmwareProcessingContext.ForceFullVerification, "")
        }

        function useDownloadedLatest() {
            var info = Core.FirmwareProcessingContext.getInfoByVersion(getLatestVersion())
            processInputFile(utils.pathToUrl(info.downloadedFwPath))
        }

        function rerunAfterError() {
            if (!processingPipe)
                return
            if (errorLink.text.indexOf("Ignore") !== -1)
                setProcessingFlag(Core.FirmwareProcessingContext.IgnoreVerification)
            else if (isDownloaderPipe())
                setProcessingFlag(Core.FirmwareProcessingContext.ForceFullVerification)
            processingPipe.rerun()
            // A download again goes to a new file beside the failed one.
            if (isDownloaderPipe() && currentProcessor)
                pendingLastImagePath = currentProcessor.fileBeingProcessed
        }

        function rerunDownloadedFwCheck() {
            offerComponent = checkingForFirmware
            Core.FirmwareProcessingContext.runDownloadedFirmwareCheck()
        }

        function cancelAndResetPipe() {
            if (!processingPipe)
                return
            var wasDownloader = isDownloaderPipe()
            var pipe = processingPipe
            processingPipe = null
            pendingLastImagePath = ""
            pipe.cancel()
            if (wasDownloader && !destroying)
                rerunDownloadedFwCheck()
        }
    }

    Connections {
        target: _private.processingPipe
        ignoreUnknownSignals: true

        function onFinished() {
            var result = _private.processingPipe.result()
            // A verification that was ignored passes any path: what is not a
            // file is never the image, nor remembered as one.
            if (result !== "" && !_private.isRegularFile(result)) {
                _private.cancelAndResetPipe()
                return
            }
            _private.setImagePath(result)
            _private.saveLastImagePath(_private.pendingLastImagePath)
        }
    }

    Connections {
        target: root.windowDropArea

        // A folder (anything but a regular file) is refused as the drag
        // enters, as every drop is while something is being processed.
        function onEntered(drag) {
            drag.accepted = drag.hasUrls && drag.urls.length > 0
                            && _private.isRegularFile(utils.urlToPath(String(drag.urls[0])))
        }
        function onDropped(drop) {
            if (!drop.hasUrls || drop.urls.length === 0)
                return
            var url = String(drop.urls[0])
            if (_private.isRegularFile(utils.urlToPath(url)))
                _private.processInputFile(url)
        }
    }

    Connections {
        target: Core.FirmwareProcessingContext

        function onFirmwareAvailableChanged() {
            _private.offerVisible = Core.FirmwareProcessingContext.firmwareAvailable
        }
        function onDownloadedFwCheckFinished() {
            var info = Core.FirmwareProcessingContext.getInfoByVersion(_private.getLatestVersion())
            _private.offerComponent = info.downloadedFwPath !== "" ? useLatestVersion : downloadLink
        }
    }

    Component.onCompleted: {
        _private.downloaderPipe = pipeBuilder.buildDownloaderPipe()
        _private.extractorPipe = pipeBuilder.buildExtractorPipe()
        _private.verifierPipe = pipeBuilder.buildVerifierPipe()
        if (root.selectedImagePath !== "")
            _private.restoreLastImagePath()
        Core.FirmwareProcessingContext.init(root.orvixModel)
    }

    Component.onDestruction: {
        _private.destroying = true
        _private.cancelAndResetPipe()
    }

    Loader {
        id: browseLoader
        objectName: "browseLoader"

        Layout.fillWidth: true
        // A loaded item's layout margins do not reach the layout: the loader
        // takes them over.
        Layout.leftMargin: item ? item.Layout.leftMargin : 0
        Layout.rightMargin: item ? item.Layout.rightMargin : 0
        Layout.topMargin: item ? item.Layout.topMargin : 0
        Layout.bottomMargin: item ? item.Layout.bottomMargin : 0
        visible: imgProcessingLoader.state !== "processing"
        sourceComponent: _private.isFirmwareSetOrInProcessing ? dropSelectionComponent : browsingComponent
        onLoaded: root.windowDropArea.enabled = sourceComponent === browsingComponent
    }

    Loader {
        id: imgProcessingLoader
        objectName: "imgProcessingLoader"

        Layout.fillWidth: true
        Layout.topMargin: state === "processing" ? Style.materialMargin : 0
        visible: state === "processing" || (state !== "latestVersionSelected" && _private.offerVisible)
        // The processing view wins over whatever the check for downloads
        // offers when it ends.
        sourceComponent: state === "processing" ? processingComponent : _private.offerComponent

        states: [
            State {
                name: "processing"
                when: _private.currentProcessor !== null
                      && (_private.currentProcessor.state === Core.FirmwareProcessor.Running
                          || _private.currentProcessor.state === Core.FirmwareProcessor.Failed)
            },
            State {
                name: "latestVersionSelected"
                when: _private.currentProcessor !== null
                      && _private.currentProcessor.state === Core.FirmwareProcessor.Succeeded
                      && _private.getLatestVersion() !== ""
                      && _private.getLatestVersion() === Core.FirmwareProcessingContext.currentFwVersion
            }
        ]
    }

    RowLayout {
        id: errorBlock
        objectName: "errorBlock"

        Layout.fillWidth: true
        visible: _private.isPipeFailed

        Image {
            source: Style.imgUrls.exclamation
        }

        Controls.Label {
            id: errorMsg
            objectName: "errorMsg"
            Layout.fillWidth: true
        }

        Controls.Link {
            id: errorLink
            objectName: "errorLink"
            textFormat: Text.PlainText
            Material.foreground: Style.colors.quaboBlue
            onClicked: _private.rerunAfterError()
        }

        states: [
            State {
                name: "downloaderError"
                when: _private.currentProcessor !== null
                      && _private.currentProcessor.type === Core.FirmwareProcessor.Downloader
                PropertyChanges { target: errorMsg; text: "Download error" }
                PropertyChanges { target: errorLink; text: "Download again" }
            },
            State {
                name: "extractorError"
                when: _private.currentProcessor !== null
                      && _private.currentProcessor.type === Core.FirmwareProcessor.Extractor
                PropertyChanges { target: errorMsg; text: "Extraction failed" }
                PropertyChanges {
                    target: errorLink
                    text: _private.isDownloaderPipe() ? "Download again" : "Retry"
                }
            },
            State {
                name: "verifierError"
                when: _private.currentProcessor !== null
                      && _private.currentProcessor.type === Core.FirmwareProcessor.Verifier
                PropertyChanges {
                    target: errorMsg
                    text: Core.FirmwareProcessingContext.firmwareAvailable
                          ? "Outdated or incompatible firmware" : "Unable to check the firmware compatibility"
                }
                PropertyChanges {
                    target: errorLink
                    text: _private.isDownloaderPipe() ? "Download again" : "Ignore"
                }
            }
        ]
    }

    Controls.Button {
        id: flashButton
        objectName: "flashButton"

        Layout.fillWidth: true
        Layout.topMargin: imgProcessingLoader.visible || errorBlock.visible ? 8 : -Style.materialMargin
        text: "Flash"
        enabled: root.selectedImagePath !== ""
        onClicked: root.firmwareSelected()
    }

    Component {
        id: browsingComponent

        FirmwareBrowseButton {
            id: browseZone
            objectName: "browseZone"

            function getLastSelectedDirUrl() {
                var lastPath = Core.AppSettings.lastFirmwareImagePath
                if (lastPath !== "")
                    return utils.pathToUrl(utils.dirPath(lastPath))
                return Platform.StandardPaths.writableLocation(Platform.StandardPaths.DownloadLocation)
            }

            function getLastExtensionIndex() {
                var suffix = utils.fileSuffix(Core.AppSettings.lastFirmwareImagePath)
                var filters = fileDialog.nameFilters
                if (suffix === "")
                    return 0
                for (var i = 0; i < filters.length; ++i) {
                    if (filters[i].indexOf("*." + suffix) !== -1)
                        return i
                }
                return 0
            }

            orvixModel: root.orvixModel
            implicitHeight: flashButton.background ? flashButton.background.height : flashButton.height
            fileDialog.folder: getLastSelectedDirUrl()
            fileDialog.selectedNameFilter.index: getLastExtensionIndex()
            onFileAccepted: _private.processInputFile(fileUrl)
        }
    }

    Component {
        id: dropSelectionComponent

        Rectangle {
            id: dropSelectionButton
            objectName: "dropSelectionButton"

            Layout.fillWidth: true
            Layout.topMargin: Style.materialMargin
            Layout.bottomMargin: Style.materialMargin
            implicitHeight: flashButton.background ? flashButton.background.height : flashButton.height
            color: "transparent"
            radius: 3
            border.color: Qt.rgba(1, 1, 1, 0.3)

            Controls.Label {
                objectName: "selectedImageName"
                anchors.left: parent.left
                anchors.right: cancelCross.left
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 2 * Style.materialMargin
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                text: Utils.escapeHtml(utils.fileName(root.selectedImagePath))
            }

            Image {
                id: cancelCross
                anchors.right: parent.right
                anchors.rightMargin: 1.5 * Style.materialMargin
                anchors.verticalCenter: parent.verticalCenter
                source: Style.imgUrls.crossCancel

                Controls.PressArea {
                    objectName: "clearSelectionArea"
                    anchors.fill: parent
                    onActivated: {
                        _private.setImagePath("")
                        _private.cancelAndResetPipe()
                    }
                }
            }
        }
    }

    Component {
        id: checkingForFirmware

        Controls.LabeledBusyIndicator {
            objectName: "checkingForFirmware"
            indicator.opacity: 0.6
            label.text: "Checking for downloaded images..."
            label.color: "white"
            label.opacity: 0.6
        }
    }

    Component {
        id: downloadLink

        Controls.Link {
            objectName: "downloadLink"
            textFormat: Text.PlainText
            text: "Download the latest version (" + _private.getLatestVersion() + ")"
            onClicked: _private.downloadLatest()
        }
    }

    Component {
        id: useLatestVersion

        Controls.Link {
            objectName: "useLatestVersion"
            textFormat: Text.PlainText
            text: "Use downloaded firmware " + _private.getLatestVersion() + " (latest)"
            onClicked: _private.useDownloadedLatest()
        }
    }

    Component {
        id: processingComponent

        ColumnLayout {
            objectName: "processingView"
            spacing: 0

            Controls.Label {
                id: firmwareBeingProcessed
                objectName: "firmwareBeingProcessed"
                Layout.fillWidth: true
                text: _private.currentProcessor
                      ? Utils.escapeHtml(utils.fileName(_private.currentProcessor.fileBeingProcessed)) : ""
            }

            RowLayout {
                Layout.fillWidth: true

                ProgressBar {
                    id: progressBar
                    objectName: "firmwareProgressBar"
                    Layout.fillWidth: true
                    Layout.rightMargin: 5
                    // Nothing to measure against until the size is known; a
                    // failed step does not go on moving beside its error, and
                    // a failed verification shows no bar that reads as done.
                    indeterminate: !_private.isPipeFailed
                                   && (!_private.currentProcessor || _private.currentProcessor.bytesTotal <= 0)
                    value: _private.isPipeFailed && _private.currentProcessor.type === Core.FirmwareProcessor.Verifier
                           ? 0 : _private.getProcessingProgressRatio()
                }

                Image {
                    source: Style.imgUrls.crossCancel

                    Controls.PressArea {
                        objectName: "cancelProcessingArea"
                        anchors.fill: parent
                        onActivated: _private.cancelAndResetPipe()
                    }
                }
            }

            Controls.Label {
                objectName: "processingMessage"
                Layout.fillWidth: true
                opacity: 0.6
                visible: !errorBlock.visible
                text: _private.currentProcessor ? infoStringByProcessorType(_private.currentProcessor.type) : ""

                function toMB(bytes) {
                    return (bytes / (1 << 20)).toFixed(1)
                }

                function getProcessingProgressMsg() {
                    var processor = _private.currentProcessor
                    return toMB(processor.bytesProcessed) + " MB of " + toMB(processor.bytesTotal) + " MB"
                }

                function infoStringByProcessorType(type) {
                    switch (type) {
                    case Core.FirmwareProcessor.Downloader:
                        return "Downloading " + getProcessingProgressMsg()
                    case Core.FirmwareProcessor.Extractor:
                        return "Extracting..."
                    case Core.FirmwareProcessor.Verifier:
                        return "Verifying..."
                    default:
                        console.log("Unknown FirmwareProcessor type")
                        return ""
                    }
                }
            }
        }
    }
}
