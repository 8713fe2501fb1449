import QtQuick 2.12
import QtQuick.Controls 2.12 as QQC
import QtQuick.Controls.Material 2.12
import qml.Style 1.0

QQC.Button {
    font.capitalization: Font.MixedCase
    font.pixelSize: Style.fontSize.medium
    Material.theme: Material.Dark
    Material.background: Style.colors.quaboDarkBlue
}
