pragma Singleton
import QtQuick 2.0
import qml.Style 1.0
import Core 1.0

Item {
    // Plain types print as "Name(0x...)", QML-defined ones as "Name_QMLTYPE_n(0x...)".
    function isTypeOf(obj, className) {
        var text = String(obj)
        return text.indexOf(className + "(") === 0 || text.indexOf(className + "_QML") === 0
    }

    function scaleDownImage(img) {
        img.width = img.sourceSize.width * Style.widthRatio
        img.height = img.sourceSize.height * Style.heightRatio
    }

    // The keys that press a focused control: Enter as well as space.
    function isPressKey(event) {
        return !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
               && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space)
    }

    function isEdisonOrvix(orvixModel) {
        return orvixModel === FlashingManager.OrvixModule || orvixModel === FlashingManager.OrvixTarn
    }

    // Outside text (file names, versions from the index) put into a styled
    // label must not become markup: no link or image can come in with it.
    function escapeHtml(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                           .replace(/"/g, "&quot;").replace(/'/g, "&#39;")
    }

    // A label's link is opened only when it is one of the screen's own
    // targets; anything else gives "".
    // Labels hand back an href as written, so the escaped form of a target
    // counts as that target; what opens is always the target itself.
    function ownLinkTarget(link, ownTargets) {
        for (var i = 0; i < ownTargets.length; ++i) {
            var target = String(ownTargets[i])
            if (target !== "" && (String(link) === target || String(link) === escapeHtml(target)))
                return target
        }
        return ""
    }
}
