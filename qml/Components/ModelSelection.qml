import QtQuick 2.0
import QtQuick.Layouts 1.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import qml.Controls 1.0 as Controls
import qml.Style 1.0
import Core 1.0 as Core

ColumnLayout {
    id: root

    signal modelSelected(int orvixModel)

    spacing: 0

    function getModel() {
        var names = ["Orvix model"]
        var devices = Core.DeviceTypeHelper.supportedDevices
        for (var i = 0; i < devices.length; ++i)
            names.push(Core.DeviceTypeHelper.devTypeToReadableName(devices[i]))
        return names
    }

    function getCurrentIndex() {
        var index = orvixModelCombo.find(
                    Core.DeviceTypeHelper.devTypeToReadableName(Core.AppSettings.lastDeviceType))
        return index === -1 ? Core.FlashingManager.NoDevice : index
    }

    ComboBox {
        id: orvixModelCombo
        objectName: "orvixModelCombo"

        Layout.fillWidth: true
        font.pixelSize: Style.fontSize.medium
        model: root.getModel()

        delegate: ItemDelegate {
            width: orvixModelCombo.width
            text: modelData
            enabled: index !== 0
            font.pixelSize: Style.fontSize.medium
            font.weight: orvixModelCombo.currentIndex === index ? Font.DemiBold : Font.Normal
            highlighted: orvixModelCombo.highlightedIndex === index
        }

        // The last real pick: the keyboard can step onto the placeholder,
        // which the disabled delegate only keeps from the mouse.
        property int pickedIndex: 0
        property bool openOnRelease: false

        // Enter opens the closed list as space does; on the open list the
        // combo box's own Enter takes the highlighted entry. The list opens
        // on the release, as for space, or that same release would pick.
        Keys.onPressed: {
            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !popup.visible) {
                event.accepted = true
                openOnRelease = !event.isAutoRepeat
            }
        }
        Keys.onReleased: {
            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && openOnRelease) {
                event.accepted = true
                openOnRelease = false
                popup.open()
            }
        }

        onActivated: {
            if (index === 0) {
                currentIndex = pickedIndex
                return
            }
            pickedIndex = index
            Core.AppSettings.lastDeviceType = Core.DeviceTypeHelper.readableNameToDevType(orvixModelCombo.currentText)
        }

        Component.onCompleted: {
            currentIndex = root.getCurrentIndex()
            pickedIndex = currentIndex
        }
    }

    Controls.Button {
        id: nextButton
        objectName: "nextButton"

        Layout.fillWidth: true
        text: "Next"
        enabled: orvixModelCombo.currentIndex !== 0
        onClicked: root.modelSelected(Core.DeviceTypeHelper.supportedDevices[orvixModelCombo.currentIndex - 1])
    }
}
