import QtQuick 2.12
import QtQuick.Layouts 1.3
import qml.Controls 1.0 as Controls
import qml.Style 1.0

// Every control once, on the window background, for the screenshot.
Rectangle {
    width: 500
    height: 560
    color: Style.colors.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Controls.Button {
            objectName: "button"
            text: "Flash firmware"
            Layout.fillWidth: true
        }
        Controls.Label {
            text: "A <b>styled</b> label with a <a href=\"https://docs.orvix.example/\">link</a>"
            Layout.fillWidth: true
        }
        Controls.Link {
            text: "Download the latest firmware"
        }
        Controls.LabeledBusyIndicator {
            label.text: "Exporting..."
        }
        Controls.VerticalStepper {
            Layout.fillWidth: true
            Layout.fillHeight: false

            Controls.Step {
                id: firstStep
                Layout.fillWidth: true
                label: "Orvix Tarn2"
                switchable: true
                contentComponent: Controls.Label { text: "first" }
            }
            Controls.Step {
                Layout.fillWidth: true
                label: "Select firmware image"
                contentComponent: Controls.Label { text: "The second step's content" }
            }
            Controls.Step {
                Layout.fillWidth: true
                label: "Flashing"
            }
        }
        // Once the stepper has loaded step 0: complete it, so both step looks show.
        Timer {
            interval: 0
            running: true
            onTriggered: firstStep.completed()
        }
        Item { Layout.fillHeight: true }
    }
}
