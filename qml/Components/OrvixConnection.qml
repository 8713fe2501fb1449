import QtQuick 2.0
import QtQuick.Layouts 1.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import QtGraphicalEffects 1.12
import qml.Controls 1.0 as Controls
import qml.Style 1.0
import qml.Utils 1.0
import Core 1.0 as Core

ColumnLayout {
    id: root

    property var manager: null
    property int orvixModel: Core.FlashingManager.NoDevice
    property bool deviceControllerErrorOccurred: false

    signal orvixConnected()

    spacing: 10 * Style.heightRatio

    readonly property var orvixKvoGuide: [
        "1.", "Use a pin to press and hold the button, located in the pinhole under the power LED",
        "2.", "While pressing plug the USB into PC. No LEDs should blink"
    ]
    readonly property var orvixTarnGuide: [
        "1.", "Turn off the receiver using the power button",
        "2.", "Press and hold the power button again and while pressing plug the USB into PC",
        "3.", "All LEDs should blink several times simultaneously, " + "and then start blinking one after another"
    ]
    readonly property var edisonTarnGuide: [
        "1.", "Turn the Orvix off",
        "2.", "Plug the USB into PC",
        "3.", "Turn the Orvix on"
    ]

    QtObject {
        id: _private

        property bool orvixConnected: false
        property string orvixName: Core.DeviceTypeHelper.devTypeToReadableName(root.orvixModel)
        property bool dfuErrorOccurred: false
        readonly property string supportEmail: Core.AppSettings.supportEmail
        readonly property string mailtoUrl: "mailto:" + supportEmail
    }

    Timer {
        id: timer
        interval: 1500
        repeat: false
        onTriggered: root.orvixConnected()
    }

    Connections {
        target: root.manager
        ignoreUnknownSignals: true

        function onSessionReadyToStart(specifiedDeviceType) {
            root.orvixModel = specifiedDeviceType
            _private.orvixConnected = true
            timer.start()
        }
        function onInvalidPlugOccurred() {
            if (Utils.isEdisonOrvix(root.orvixModel))
                _private.dfuErrorOccurred = true
        }
        function onDeviceControllerErrorOccurred() { root.deviceControllerErrorOccurred = true }
    }

    function openOwnLink(link) {
        var target = Utils.ownLinkTarget(link, [_private.mailtoUrl])
        if (target !== "")
            Qt.openUrlExternally(target)
    }

    Loader {
        id: mainLoader
        objectName: "connectionMainLoader"

        Layout.fillWidth: true
        sourceComponent: root.deviceControllerErrorOccurred ? deviceControllerFailed : mainComponent

        states: State {
            name: "launchFailed"
            when: root.deviceControllerErrorOccurred
            PropertyChanges {
                target: mainLoader
                Layout.rightMargin: 20 * Style.scaleRatio * 1.5
                Layout.topMargin: 20 * Style.scaleRatio + Math.floor(34 * Style.scaleRatio) / 2
            }
        }
    }

    Loader {
        id: bottomLoader
        objectName: "connectionBottomLoader"

        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: root.spacing
        visible: !root.deviceControllerErrorOccurred
        sourceComponent: _private.dfuErrorOccurred ? dfuError : deviceSearch

        states: State {
            name: "dfuError"
            when: _private.dfuErrorOccurred
            PropertyChanges {
                target: bottomLoader
                Layout.topMargin: 0
                Layout.fillWidth: true
                // The implicit height: the loader sets the item's height to
                // its own, which would freeze the height the text had first.
                Layout.preferredHeight: bottomLoader.item ? bottomLoader.item.implicitHeight : 0
            }
        }
    }

    Component {
        id: mainComponent

        Item {
            width: parent ? parent.width : 0
            // The grid's height, not its implicit height: that one is read
            // while the grid wraps its sentences, which re-enters this binding.
            implicitHeight: guidesGrid.height

            GridLayout {
                id: guidesGrid
                objectName: "guidesGrid"

                width: parent.width
                columns: 2
                rowSpacing: Style.materialMargin
                rows: guideRepeater.model.length / 2 + 1

                function getModel() {
                    switch (root.orvixModel) {
                    case Core.FlashingManager.OrvixKvoplusRevB:
                    case Core.FlashingManager.OrvixKvoplus:
                    case Core.FlashingManager.OrvixKvo2:
                        return root.orvixKvoGuide
                    case Core.FlashingManager.OrvixTarnplus:
                    case Core.FlashingManager.OrvixTarn2:
                        return root.orvixTarnGuide
                    case Core.FlashingManager.OrvixTarn:
                        return root.edisonTarnGuide
                    default:
                        return []
                    }
                }

                Repeater {
                    id: guideRepeater
                    model: guidesGrid.getModel()

                    Controls.Label {
                        objectName: "guideText" + index
                        // The numbers take what they need, the sentences the rest.
                        Layout.fillWidth: index % 2 === 1
                        Layout.alignment: Qt.AlignTop
                        text: modelData
                    }
                }

                Item {
                    id: connectionGuide
                    objectName: "connectionGuide"

                    readonly property real bgMargin: 2 * Style.materialMargin
                    readonly property bool stillPicture: Utils.isEdisonOrvix(root.orvixModel)
                    readonly property real sidesRatio: stillPicture ? 1 / 2 : 9 / 16
                    readonly property string imageUrl: getImageUrl()

                    function getImageUrl() {
                        switch (root.orvixModel) {
                        case Core.FlashingManager.OrvixKvoplusRevB:
                        case Core.FlashingManager.OrvixKvoplus:
                        case Core.FlashingManager.OrvixKvo2:
                            return Style.imgUrls.connectFelKvoplus
                        case Core.FlashingManager.OrvixTarnplus:
                            return Style.imgUrls.connectFelTarnplus
                        case Core.FlashingManager.OrvixTarn2:
                            return Style.imgUrls.connectFelTarn2
                        case Core.FlashingManager.OrvixTarn:
                            return Style.imgUrls.connectTarn
                        case Core.FlashingManager.OrvixModule:
                            return Style.imgUrls.connectModule
                        default:
                            console.log("Couldn't get image url for this Orvix model")
                            return ""
                        }
                    }

                    Layout.columnSpan: 2
                    Layout.topMargin: bgMargin
                    Layout.preferredWidth: root.width
                    Layout.preferredHeight: root.width * sidesRatio + (stillPicture ? bgMargin : 0)

                    Rectangle {
                        id: guideImageBox
                        objectName: "guideImageBox"

                        anchors.fill: parent
                        color: Qt.rgba(0, 0, 0, 0.1)
                        radius: Style.borderRadius
                        visible: connectionGuide.stillPicture

                        Image {
                            id: guideImage
                            anchors.centerIn: parent
                            source: guideImageBox.visible ? connectionGuide.imageUrl : ""
                            onStatusChanged: if (status === Image.Ready) Utils.scaleDownImage(guideImage)
                        }
                    }

                    AnimatedImage {
                        id: felGuideAnimation
                        objectName: "felGuideAnimation"

                        anchors.fill: parent
                        source: guideImageBox.visible ? "" : connectionGuide.imageUrl
                        paused: true
                        visible: false
                    }

                    Rectangle {
                        id: roundedMask
                        anchors.fill: parent
                        radius: Style.borderRadius
                        visible: false
                    }

                    OpacityMask {
                        anchors.fill: felGuideAnimation
                        source: felGuideAnimation
                        maskSource: roundedMask
                        visible: !guideImageBox.visible
                    }

                    Image {
                        id: playButton
                        objectName: "playButton"

                        anchors.centerIn: felGuideAnimation
                        height: felGuideAnimation.height / 2.5
                        width: height
                        source: Style.imgUrls.playButton
                        visible: !guideImageBox.visible
                    }

                    Controls.PressArea {
                        objectName: "guideAnimationArea"

                        anchors.fill: felGuideAnimation
                        enabled: !guideImageBox.visible
                        // Inside the picture: it fills the step's width.
                        focusMark.spread: -Style.focusOutlineWidth
                        onActivated: {
                            playButton.visible = !playButton.visible
                            felGuideAnimation.paused = playButton.visible
                        }
                    }
                }
            }
        }
    }

    Component {
        id: deviceSearch

        RowLayout {
            objectName: "deviceSearch"

            Item {
                readonly property int side: Math.round(32 * Style.scaleRatio)
                Layout.preferredWidth: side
                Layout.preferredHeight: side

                BusyIndicator {
                    anchors.fill: parent
                    running: visible
                    visible: !_private.orvixConnected
                    Material.accent: Qt.rgba(1, 1, 1, 0.6)
                }

                Image {
                    id: connectedTick
                    objectName: "connectedTick"
                    anchors.centerIn: parent
                    source: Style.imgUrls.tickSuccess
                    visible: _private.orvixConnected
                    Component.onCompleted: Utils.scaleDownImage(connectedTick)
                }
            }

            Controls.Label {
                objectName: "deviceSearchLabel"
                font.pixelSize: Style.fontSize.xlarge
                opacity: _private.orvixConnected ? 1 : 0.6
                textFormat: Text.PlainText
                text: _private.orvixConnected ? _private.orvixName + " is connected"
                                              : "Looking for " + _private.orvixName + "..."
            }
        }
    }

    Component {
        id: deviceControllerFailed

        ColumnLayout {
            id: mainLayout
            objectName: "deviceControllerFailed"

            readonly property real bgMargin: 20 * Style.scaleRatio
            readonly property int iconSize: Math.floor(34 * Style.scaleRatio)

            Rectangle {
                id: background
                objectName: "launchFailedBox"

                Layout.fillWidth: true
                // The designed height, or more when the text needs it: a long
                // support address wraps to further lines on smaller screens.
                // (The column's height, as for the guide grid.)
                Layout.preferredHeight: Math.max(145 * Style.heightRatio,
                                                 failedLayout.height + mainLayout.bgMargin)
                color: "transparent"
                radius: Style.borderRadius
                border.color: Qt.rgba(1, 1, 1, 0.3)

                Item {
                    id: borderTopItem
                    objectName: "launchFailedMark"
                    width: mainLayout.iconSize
                    height: mainLayout.iconSize
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.verticalCenter: parent.top

                    Image {
                        anchors.fill: parent
                        source: Style.imgUrls.crossFailure
                    }
                }

                ColumnLayout {
                    id: failedLayout
                    width: background.width
                    spacing: root.spacing * 2

                    Controls.Label {
                        objectName: "launchFailedTitle"
                        Layout.fillWidth: true
                        Layout.topMargin: borderTopItem.height
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: Style.fontSize.xlarge
                        font.weight: Font.DemiBold
                        text: "Launch failed"
                    }

                    Controls.Label {
                        objectName: "launchFailedText"
                        Layout.fillWidth: true
                        Layout.leftMargin: mainLayout.bgMargin
                        Layout.rightMargin: mainLayout.bgMargin
                        font.pixelSize: Style.fontSize.large
                        linkColor: Style.colors.quaboBlue
                        text: "Please reinstall the application. If that doesn't help, "
                              + "contact our support team at "
                              + "<a href=\"" + Utils.escapeHtml(_private.mailtoUrl) + "\">"
                              + Utils.escapeHtml(_private.supportEmail) + "</a>"
                        keyLink: _private.mailtoUrl
                        onLinkActivated: root.openOwnLink(link)
                    }
                }
            }
        }
    }

    Component {
        id: dfuError

        Rectangle {
            objectName: "dfuError"

            readonly property real bgMargin: 40 * Style.scaleRatio

            color: "#9A4949"
            radius: Style.borderRadius
            implicitHeight: layout.implicitHeight + bgMargin

            ColumnLayout {
                id: layout
                objectName: "dfuErrorColumn"
                anchors.centerIn: parent
                width: root.width - parent.bgMargin

                Controls.Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Style.fontSize.large
                    font.weight: Font.DemiBold
                    text: "This USB port is not suitable for flashing"
                }

                Controls.Label {
                    objectName: "dfuErrorAdvice"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Style.fontSize.large
                    text: "Disconnect" + (root.orvixModel === Core.FlashingManager.OrvixTarn ? " and turn off" : "")
                          + " the Orvix and try another USB port"
                }
            }
        }
    }
}
