import QtQuick 2.12
import QtQuick.Controls 2.12 as QQC
import QtQuick.Controls.Material 2.12
import qml.Style 1.0

QQC.Button {
    id: root

    font.capitalization: Font.MixedCase
    font.pixelSize: Style.fontSize.medium
    Material.theme: Material.Dark
    Material.background: Style.colors.quaboDarkBlue

    // Space presses a focused button already; Enter does the same.
    Keys.onPressed: {
        if ((event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) || event.modifiers & Qt.ControlModifier)
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            root.clicked()
    }
}
