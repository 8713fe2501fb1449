import QtQuick 2.0
import QtQuick.Layouts 1.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import qml.Components 1.0
import qml.Controls 1.0 as Controls
import qml.Style 1.0
import qml.Utils 1.0
import Core 1.0 as Core

ColumnLayout {
    id: root

    property int orvixModel: Core.FlashingManager.NoDevice
    property var monitor: null

    signal tryAgain()
    signal flashingFinished(bool success)

    QtObject {
        id: _private

        readonly property int iconSize: Math.floor(34 * Style.scaleRatio)
        readonly property real bgMargin: 20 * Style.scaleRatio
        readonly property real rightMargin: 20 * Style.widthRatio
        readonly property bool isProgress: loader.sourceComponent === progressComponent
        // Read here so that every condition follows the monitor's changes.
        readonly property int monitorState: root.monitor ? root.monitor.state : -1
        // Decided once, after creation: a binding that is briefly null while
        // the screen is made is not a missing monitor.
        property bool noMonitor: false
        property Component resultView: null

        readonly property string readableName: Core.DeviceTypeHelper.devTypeToReadableName(root.orvixModel)
        readonly property string supportEmail: Core.AppSettings.supportEmail
        readonly property string mailtoUrl: "mailto:" + supportEmail
        readonly property string docsPageName: getDocsPageName()
        readonly property string quickstartUrl: Core.AppSettings.documentationUrl + docsPageName + "/quickstart"

        function getProgress() {
            if (!root.monitor)
                return 0
            return Math.max(0, Math.min(100, root.monitor.progress))
        }

        function stateAsString(state) {
            switch (state) {
            case Core.FlasherMonitor.NotStarted:
                return "Pending..."
            case Core.FlasherMonitor.DeviceInitialization:
                return "Device initialization - " + getProgress() + "%"
            case Core.FlasherMonitor.Flashing:
                return "Firmware flashing - " + getProgress() + "%"
            case Core.FlasherMonitor.HardwareTesting:
                return "Rebooting the device..."
            case Core.FlasherMonitor.ErrorOccurred:
                return "Error occurred"
            case Core.FlasherMonitor.UnsuccessfullyFinished:
                return "Failure"
            case Core.FlasherMonitor.SuccessfullyFinished:
                return "Successfully flashed"
            default:
                return "Undefined"
            }
        }

        function getWifiImageUrl() {
            switch (root.orvixModel) {
            case Core.FlashingManager.OrvixKvoplusRevB:
            case Core.FlashingManager.OrvixKvoplus:
            case Core.FlashingManager.OrvixKvo2:
                return Style.imgUrls.wifiKvoplus
            case Core.FlashingManager.OrvixTarn:
            case Core.FlashingManager.OrvixTarnplus:
                return Style.imgUrls.wifiTarn
            case Core.FlashingManager.OrvixTarn2:
                return Style.imgUrls.wifiTarn2
            case Core.FlashingManager.OrvixModule:
                return Style.imgUrls.wifiModule
            default:
                console.log("Couldn't get image url for this Orvix model")
                return ""
            }
        }

        function getDocsPageName() {
            switch (root.orvixModel) {
            case Core.FlashingManager.OrvixKvoplusRevB:
            case Core.FlashingManager.OrvixKvoplus:
                return "orvixkvo-plus"
            case Core.FlashingManager.OrvixKvo2:
                return "orvixkvo2"
            case Core.FlashingManager.OrvixTarn:
            case Core.FlashingManager.OrvixTarnplus:
                return "orvixtarn"
            case Core.FlashingManager.OrvixTarn2:
                return "orvixtarn2"
            case Core.FlashingManager.OrvixModule:
                return "orvix"
            default:
                console.log("Couldn't get piece of docs url for this Orvix model")
                return ""
            }
        }

        function openOwnLink(link) {
            var target = Utils.ownLinkTarget(link, [mailtoUrl, quickstartUrl])
            if (target !== "")
                Qt.openUrlExternally(target)
        }

        // Deferred: the switch destroys the item whose state change asks for it.
        function showResult(view) {
            Qt.callLater(function() {
                if (resultView === null)
                    resultView = view
            })
        }
    }

    Component.onCompleted: {
        if (!root.monitor)
            Qt.callLater(function() { _private.noMonitor = !root.monitor })
    }

    Rectangle {
        id: background
        objectName: "flashingBox"

        Layout.fillWidth: true
        Layout.rightMargin: _private.rightMargin
        Layout.topMargin: _private.isProgress ? _private.bgMargin : _private.bgMargin + borderTopItem.height / 2
        color: "transparent"
        radius: Style.borderRadius
        border.color: Qt.rgba(1, 1, 1, 0.3)

        Item {
            id: borderTopItem
            objectName: "flashingResultMark"

            width: _private.iconSize
            height: _private.iconSize
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.top
            visible: !_private.isProgress

            Image {
                anchors.fill: parent
                source: loader.sourceComponent === flashingSuccess ? Style.imgUrls.tickSuccess
                      : loader.sourceComponent === flashingFailure ? Style.imgUrls.crossFailure : ""
            }
        }

        Loader {
            id: loader
            objectName: "flashingLoader"

            readonly property real sideMargin: sourceComponent === flashingSuccess ? _private.bgMargin * 1.5
                                                                                    : _private.bgMargin
            // No bottom anchor: the view keeps its own height, from which the
            // background's height follows (a filled loader would feed the
            // background's height back into the view's).
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: sideMargin
            anchors.rightMargin: sideMargin
            anchors.topMargin: _private.isProgress ? _private.bgMargin
                                                   : _private.bgMargin + borderTopItem.height / 2
            sourceComponent: _private.resultView !== null ? _private.resultView : progressComponent

            onLoaded: {
                background.implicitHeight = Qt.binding(function() {
                    return (loader.item ? loader.item.implicitHeight : 0) + 2 * _private.bgMargin
                           + (_private.isProgress ? 0 : borderTopItem.height / 2)
                })
                if (sourceComponent === flashingSuccess)
                    root.flashingFinished(true)
                else if (sourceComponent === flashingFailure)
                    root.flashingFinished(false)
            }
        }
    }

    Component {
        id: progressComponent

        ColumnLayout {
            objectName: "flashingProgressView"

            Controls.Label {
                objectName: "flashingStateText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.weight: Font.Bold
                text: _private.stateAsString(_private.monitorState)
            }

            ProgressBar {
                id: progressBar
                objectName: "flashingProgressBar"

                Layout.fillWidth: true
                indeterminate: true

                states: [
                    State {
                        name: "flashing"
                        when: _private.monitorState >= 0 && root.monitor.isInStateWithProgress()
                        PropertyChanges {
                            target: progressBar
                            indeterminate: false
                            value: _private.getProgress() / 100
                        }
                    },
                    State {
                        name: "success"
                        when: _private.monitorState === Core.FlasherMonitor.SuccessfullyFinished
                        StateChangeScript { script: _private.showResult(flashingSuccess) }
                    },
                    State {
                        name: "failure"
                        when: _private.noMonitor
                              || _private.monitorState === Core.FlasherMonitor.UnsuccessfullyFinished
                              || _private.monitorState === Core.FlasherMonitor.ErrorOccurred
                        StateChangeScript { script: _private.showResult(flashingFailure) }
                    }
                ]
            }
        }
    }

    Component {
        id: flashingSuccess

        ColumnLayout {
            objectName: "flashingSuccessView"
            spacing: 0

            Controls.Label {
                objectName: "flashingSuccessTitle"
                Layout.fillWidth: true
                Layout.bottomMargin: _private.bgMargin
                horizontalAlignment: Text.AlignHCenter
                font.weight: Font.DemiBold
                font.pixelSize: Style.fontSize.xlarge
                text: "Orvix is flashed and ready to use"
            }

            ColumnLayout {
                id: guideLayout

                Layout.fillWidth: true
                Layout.leftMargin: _private.bgMargin / 2
                Layout.rightMargin: _private.bgMargin / 5
                spacing: 0

                Controls.Label {
                    objectName: "wifiConnectText"
                    Layout.fillWidth: true
                    Layout.bottomMargin: _private.bgMargin / 2
                    font.pixelSize: Style.fontSize.large
                    text: "1. Connect to " + Utils.escapeHtml(_private.readableName) + " over Wi-Fi"
                }

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: _private.bgMargin
                    spacing: _private.bgMargin - 4

                    GridLayout {
                        columns: 2

                        Image {
                            id: wifiIcon
                            source: Style.imgUrls.wifi
                            Component.onCompleted: Utils.scaleDownImage(wifiIcon)
                        }
                        Controls.Label {
                            objectName: "hotspotName"
                            opacity: 0.6
                            font.pixelSize: Style.fontSize.large
                            text: "orvix:xx:xx"
                        }
                        Image {
                            id: lockIcon
                            source: Style.imgUrls.lock
                            Component.onCompleted: Utils.scaleDownImage(lockIcon)
                        }
                        Controls.Label {
                            objectName: "hotspotPassword"
                            opacity: 0.6
                            font.pixelSize: Style.fontSize.large
                            text: "kovatelmur"
                        }
                    }

                    Image {
                        id: wifiPicture
                        objectName: "wifiPicture"
                        source: _private.getWifiImageUrl()
                        Layout.preferredWidth: sourceSize.width * Style.widthRatio
                        Layout.preferredHeight: sourceSize.height * Style.heightRatio
                    }
                }

                Controls.Label {
                    objectName: "quickstartText"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 2 * Style.materialMargin
                    font.pixelSize: Style.fontSize.large
                    linkColor: Style.colors.quaboBlue
                    text: "2. Use " + "<a href=\"" + Utils.escapeHtml(_private.quickstartUrl) + "\">"
                          + "the quickstart guide" + "</a>" + " to set it up"
                    keyLink: _private.quickstartUrl
                    onLinkActivated: _private.openOwnLink(link)
                }
            }
        }
    }

    Component {
        id: flashingFailure

        ColumnLayout {
            objectName: "flashingFailureView"
            spacing: _private.bgMargin * 3 / 4

            Controls.Label {
                objectName: "flashingFailureTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.weight: Font.DemiBold
                font.pixelSize: Style.fontSize.xlarge
                text: "Flashing failed"
            }

            Controls.Button {
                objectName: "tryAgainButton"
                Layout.fillWidth: true
                text: "Try again"
                onClicked: root.tryAgain()
            }

            Controls.Label {
                objectName: "supportText"
                Layout.fillWidth: true
                lineHeightMode: Text.FixedHeight
                lineHeight: 22 * Style.scaleRatio
                color: "white"
                opacity: 0.6
                font.pixelSize: Style.fontSize.large
                linkColor: Style.colors.quaboBlue
                text: "If reflashing didn\u2019t help send an email with logs to "
                      + "<a href=\"" + Utils.escapeHtml(_private.mailtoUrl) + "\">"
                      + Utils.escapeHtml(_private.supportEmail) + "</a>"
                keyLink: _private.mailtoUrl
                onLinkActivated: _private.openOwnLink(link)
            }

            ExportLogsButton {
                id: exportLogsButton
                objectName: "exportLogsButton"
            }
        }
    }
}
