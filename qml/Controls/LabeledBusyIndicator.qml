import QtQuick 2.12
import QtQuick.Controls 2.12 as QQC
import QtQuick.Controls.Material 2.12
import QtQuick.Layouts 1.12
import qml.Style 1.0

RowLayout {
    property alias label: label
    property alias indicator: indicator

    QQC.BusyIndicator {
        id: indicator
        implicitWidth: Math.round(16 * Style.scaleRatio)
        implicitHeight: implicitWidth
        padding: 0
        Material.accent: "white"
    }

    Label {
        id: label
        Layout.alignment: Qt.AlignVCenter
    }
}
