import QtQuick 2.12
import qml.Utils 1.0

// A click area that the keyboard reaches as well: Tab gives it focus (shown
// by its focus mark), Enter or space presses it like a click.
MouseArea {
    id: root

    property alias focusMark: focusMark

    signal activated()

    activeFocusOnTab: enabled
    cursorShape: Qt.PointingHandCursor
    onClicked: root.activated()

    Keys.onPressed: {
        if (!Utils.isPressKey(event))
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            root.activated()
    }

    FocusMark {
        id: focusMark
    }
}
