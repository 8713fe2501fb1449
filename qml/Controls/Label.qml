import QtQuick 2.12
import QtQuick.Controls 2.12 as QQC
import QtQuick.Controls.Material 2.12
import qml.Style 1.0
import qml.Utils 1.0

// Styled text so that screens can put links in; outside text must be escaped
// (Utils.escapeHtml) before it goes in. A word longer than the line (an
// address, a file name) is broken anywhere rather than run out of the label.
QQC.Label {
    id: root

    // The target of the label's link, for the keyboard: set, the label is
    // reached with Tab and Enter or space activates the link.
    property string keyLink: ""

    Material.theme: Material.Dark
    textFormat: Text.StyledText
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    minimumPixelSize: 11
    font.pixelSize: Style.fontSize.medium
    activeFocusOnTab: keyLink !== ""

    Keys.onPressed: {
        if (root.keyLink === "" || !Utils.isPressKey(event))
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            root.linkActivated(root.keyLink)
    }

    FocusMark {}
}
