import QtQuick 2.12
import QtQuick.Controls 2.12 as QQC
import QtQuick.Controls.Material 2.12
import qml.Style 1.0

QQC.Label {
    id: root

    property bool mouseEnabled: true
    readonly property alias mouseArea: mouseArea

    signal clicked()

    Material.foreground: Style.colors.quaboBlue
    font.pixelSize: Style.fontSize.medium

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.mouseEnabled
        cursorShape: root.mouseEnabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }

    states: State {
        name: "hovered"
        when: mouseArea.containsMouse
        PropertyChanges { target: root; opacity: 0.8 }
    }
}
