import QtQuick 2.12
import qml.Style 1.0

// The keyboard focus outline of a control that Material does not draw: a
// child of the control, shown while the control has active focus. It lies
// `spread` outside the control (inside for a negative value), but never past
// a clipping ancestor: a side that would be cut off is drawn at the clip's
// edge instead, so all four sides stay in sight.
Rectangle {
    id: mark

    property real spread: Style.focusOutlineWidth + 1
    // While shown: every ancestor, whose moves and size changes (a step's
    // height animation, a layout above) change where the clip cuts.
    property var _followed: []

    function fit() {
        var control = parent
        if (!control)
            return
        // A left-aligned text is outlined as far as it reaches, not to the
        // end of a label that fills a row.
        var shown = control.width
        if (control.contentWidth !== undefined && control.effectiveHorizontalAlignment === Text.AlignLeft)
            shown = Math.min(shown, control.contentWidth + control.leftPadding + control.rightPadding)
        var left = -spread, top = -spread
        var right = shown + spread, bottom = control.height + spread
        for (var area = control.parent; area; area = area.parent) {
            if (!area.clip && area.parent)
                continue
            var corner = area.mapToItem(control, 0, 0)
            left = Math.max(left, corner.x)
            top = Math.max(top, corner.y)
            right = Math.min(right, corner.x + area.width)
            bottom = Math.min(bottom, corner.y + area.height)
        }
        x = left
        y = top
        width = Math.max(0, right - left)
        height = Math.max(0, bottom - top)
    }

    function _follow(on) {
        for (var i = 0; i < _followed.length; ++i) {
            var item = _followed[i]
            item.xChanged.disconnect(fit)
            item.yChanged.disconnect(fit)
            item.widthChanged.disconnect(fit)
            item.heightChanged.disconnect(fit)
            if (i === 0 && item.contentWidthChanged)
                item.contentWidthChanged.disconnect(fit)
        }
        var followed = []
        for (var area = on ? parent : null; area; area = area.parent) {
            area.xChanged.connect(fit)
            area.yChanged.connect(fit)
            area.widthChanged.connect(fit)
            area.heightChanged.connect(fit)
            if (area === parent && area.contentWidthChanged)
                area.contentWidthChanged.connect(fit)
            followed.push(area)
        }
        _followed = followed
    }

    objectName: "focusMark"
    visible: parent !== null && parent.activeFocus
    z: 1
    color: "transparent"
    radius: 2
    border.width: Style.focusOutlineWidth
    border.color: Style.colors.quaboBlue

    onVisibleChanged: {
        _follow(visible)
        if (visible)
            fit()
    }
    onSpreadChanged: fit()
    Component.onDestruction: _follow(false)
}
