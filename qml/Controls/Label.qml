import QtQuick 2.12
import QtQuick.Controls 2.12 as QQC
import QtQuick.Controls.Material 2.12
import qml.Style 1.0

// Styled text so that screens can put links in; outside text must be escaped
// (Utils.escapeHtml) before it goes in.
QQC.Label {
    Material.theme: Material.Dark
    textFormat: Text.StyledText
    wrapMode: Text.WordWrap
    minimumPixelSize: 11
    font.pixelSize: Style.fontSize.medium
}
