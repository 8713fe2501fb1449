import QtQuick 2.9
import QtQuick.Window 2.2
import QtQuick.Controls 2.2
import QtQuick.Layouts 1.3
import qml.Controls 1.0 as Controls
import qml.Components 1.0
import qml.Style 1.0
import qml.Utils 1.0
import Core 1.0 as Core

Window {
    id: root

    readonly property int initWidth: 500 * Style.widthRatio
    readonly property int initHeight: 750 * Style.heightRatio

    minimumWidth: initWidth
    maximumWidth: initWidth
    minimumHeight: initHeight
    maximumHeight: initHeight
    visible: true
    title: rctx_applicationName + " " + rctx_applicationVersion

    Core.QmlUtils { id: utils }
    Core.FlashingManagerFactory { id: managerFactory }

    UpdateMessageDialog {
        id: updateMsgDlg
        objectName: "updateMessageDialog"
        anchors.centerIn: parent
        updater: Core.AppUpdater
    }

    Connections {
        target: Core.AppUpdater
        function onNewUpdates() { updateMsgDlg.show() }
    }

    // Whichever control has the keyboard, and also when none has; Q with
    // any other modifiers beside Control as well.
    Shortcut {
        sequences: ["Ctrl+Q", "Ctrl+Shift+Q", "Ctrl+Alt+Q", "Ctrl+Shift+Alt+Q"]
        onActivated: Qt.quit()
    }

    // Runs in the background; the question comes when a newer version is found.
    Component.onCompleted: Core.AppUpdater.checkForUpdates()

    QtObject {
        id: _private
        objectName: "windowState"

        property int orvixModel: Core.FlashingManager.NoDevice
        property string firmwareImagePath: ""
        property bool isInFlashing: false
        property var manager: null
        readonly property int managerStartedIndex: orvixConnection.index

        function startManager() {
            return manager ? manager.start() : false
        }

        function createAndStartFlashingManager() {
            manager = managerFactory.makeFlashingManager(orvixModel, Core.FlashingManager.FlashingAndTesting,
                                                         firmwareImagePath)
            return startManager()
        }

        function restartFlashingManager() {
            manager.shutdown()
            return startManager()
        }

        function hasThisStepBeenPassed(step) {
            return stepper.currentIndex > step.index
        }

        function destroyManager() {
            if (!manager)
                return
            var doomed = manager
            manager = null
            // Stop the controllers now, not when the engine collects the object.
            doomed.shutdown()
            doomed.destroy()
        }
    }

    DropArea {
        id: dropArea
        objectName: "windowDropArea"
        anchors.fill: parent
        enabled: stepper.currentIndex === firmwareSelection.index
    }

    Rectangle {
        id: background

        anchors.fill: parent
        color: Style.colors.background
        focus: true

        Image {
            id: quaboLogo
            anchors.top: parent.top
            anchors.topMargin: 40 * Style.heightRatio
            anchors.horizontalCenter: parent.horizontalCenter
            source: Style.imgUrls.quaboLogo
            Component.onCompleted: Utils.scaleDownImage(quaboLogo)
        }

        Controls.VerticalStepper {
            id: stepper
            objectName: "stepper"

            function reloadStep(step) {
                step.resetStep()
                step.loadStep()
            }

            anchors.top: quaboLogo.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 40 * Style.scaleRatio

            onCurrentIndexChanged: {
                if (currentIndex < _private.managerStartedIndex)
                    _private.destroyManager()
            }

            Controls.Step {
                id: modelSelection
                objectName: "modelSelectionStep"

                Layout.fillWidth: true
                Layout.rightMargin: root.width / 6 * Style.widthRatio
                switchable: !_private.isInFlashing
                label: _private.hasThisStepBeenPassed(modelSelection)
                       ? Core.DeviceTypeHelper.devTypeToReadableName(_private.orvixModel) : "Select Orvix"

                contentComponent: ModelSelection {
                    objectName: "modelSelection"
                    onModelSelected: {
                        if (orvixModel !== _private.orvixModel)
                            _private.firmwareImagePath = ""
                        _private.orvixModel = orvixModel
                        modelSelection.completed()
                    }
                }
            }

            Controls.Step {
                id: orvixConnection
                objectName: "orvixConnectionStep"

                function getStepLabelBasedOnModel() {
                    return Utils.isEdisonOrvix(_private.orvixModel) ? "Connect Orvix" : "Connect Orvix in Firmware mode"
                }

                Layout.fillWidth: true
                switchable: !_private.isInFlashing
                label: _private.hasThisStepBeenPassed(orvixConnection)
                       ? Core.DeviceTypeHelper.devTypeToReadableName(_private.orvixModel) + " connected"
                       : getStepLabelBasedOnModel()

                contentComponent: OrvixConnection {
                    id: connectionScreen
                    objectName: "orvixConnection"

                    manager: _private.manager
                    orvixModel: _private.orvixModel

                    onOrvixConnected: orvixConnection.completed()
                    onOrvixModelChanged: _private.orvixModel = orvixModel

                    Connections {
                        target: _private.manager
                        ignoreUnknownSignals: true
                        function onDeviceDisconnected() { stepper.reloadStep(orvixConnection) }
                    }

                    Component.onCompleted: {
                        var started = _private.manager ? _private.restartFlashingManager()
                                                       : _private.createAndStartFlashingManager()
                        connectionScreen.deviceControllerErrorOccurred = !started
                    }
                }
            }

            Controls.Step {
                id: firmwareSelection
                objectName: "firmwareSelectionStep"

                Layout.fillWidth: true
                Layout.rightMargin: root.width / 6 * Style.widthRatio
                switchable: false
                label: _private.hasThisStepBeenPassed(firmwareSelection)
                       ? utils.fileName(_private.firmwareImagePath) : "Select firmware image"

                contentComponent: FirmwareSelection {
                    objectName: "firmwareSelection"

                    orvixModel: _private.orvixModel
                    selectedImagePath: _private.firmwareImagePath
                    windowDropArea: dropArea

                    onFirmwareSelected: {
                        if (_private.manager)
                            _private.manager.setFirmwareImagePath(selectedImagePath)
                        firmwareSelection.completed()
                    }
                    onSelectedImagePathChanged: _private.firmwareImagePath = selectedImagePath
                }
            }

            Controls.Step {
                id: orvixFlashing
                objectName: "orvixFlashingStep"

                Layout.fillWidth: true
                Layout.rightMargin: root.width / 25 * Style.widthRatio
                switchable: false
                label: "Flashing"

                Connections {
                    target: firmwareSelection
                    function onCompleted() {
                        _private.isInFlashing = true
                        if (_private.manager)
                            _private.manager.startFlashing()
                    }
                }

                contentComponent: OrvixFlashing {
                    objectName: "orvixFlashing"

                    orvixModel: _private.orvixModel
                    monitor: _private.manager && _private.manager.monitors.length > 0
                             ? _private.manager.monitors[0] : null

                    onFlashingFinished: {
                        _private.isInFlashing = false
                        if (success)
                            orvixFlashing.completed()
                    }
                    onTryAgain: stepper.setCurrentStep(orvixConnection.index)
                }
            }
        }
    }
}
