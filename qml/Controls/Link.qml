import QtQuick 2.12
import QtQuick.Controls 2.12 as QQC
import QtQuick.Controls.Material 2.12
import qml.Style 1.0
import qml.Utils 1.0

QQC.Label {
    id: root

    property bool mouseEnabled: true
    readonly property alias mouseArea: mouseArea

    signal clicked()

    Material.foreground: Style.colors.quaboBlue
    font.pixelSize: Style.fontSize.medium
    // Reached with Tab whenever a click would do something.
    activeFocusOnTab: mouseEnabled

    Keys.onPressed: {
        if (!Utils.isPressKey(event))
            return
        event.accepted = true
        if (root.mouseEnabled && !event.isAutoRepeat)
            root.clicked()
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.mouseEnabled
        cursorShape: root.mouseEnabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }

    FocusMark {}

    states: State {
        name: "hovered"
        when: mouseArea.containsMouse
        PropertyChanges { target: root; opacity: 0.8 }
    }
}
