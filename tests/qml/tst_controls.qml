import QtQuick 2.12
import QtQuick.Controls.Material 2.12
import QtTest 1.12
import qml.Controls 1.0 as Controls
import qml.Style 1.0
import qml.Utils 1.0
import Core 1.0

Item {
    id: scene
    width: 600
    height: 700

    Component {
        id: stepperComponent
        Controls.VerticalStepper {
            width: 500
            Controls.Step {
                label: "Orvix Tarn2"
                switchable: true
                contentComponent: Item { objectName: "content0"; implicitHeight: 40 }
            }
            Controls.Step {
                label: "Select firmware image"
                contentComponent: Item { objectName: "content1"; implicitHeight: 40 }
            }
            Controls.Step {
                label: "Flashing"
                contentComponent: Item { objectName: "content2"; implicitHeight: 40 }
            }
        }
    }

    Component {
        id: linkComponent
        Controls.Link { text: "Export logs" }
    }

    Component {
        id: labelComponent
        Controls.Label { width: 400 }
    }

    Component {
        id: buttonComponent
        Controls.Button { text: "Flash" }
    }

    Component {
        id: busyComponent
        Controls.LabeledBusyIndicator {}
    }

    Component {
        id: imageComponent
        Image { source: "qrc:/images/connect_tarn.svg" }
    }

    Component {
        id: pressAreaComponent
        Controls.PressArea { width: 40; height: 20 }
    }

    // Keyboard controls side by side in a clipping box, the last one flush
    // with its right edge as a control that fills a step's width is.
    Component {
        id: keyboardRowComponent
        Item {
            property alias link: link
            property alias label: label
            property alias button: button
            property alias area: area
            width: 400
            height: 60
            clip: true

            Controls.Link { id: link; x: 0; y: 20; text: "Download again" }
            Controls.Label {
                id: label
                x: 120; y: 20; width: 100
                text: "<a href=\"mailto:a@b.example\">a@b.example</a>"
                keyLink: "mailto:a@b.example"
            }
            Controls.Button { id: button; x: 230; y: 10; text: "Flash" }
            Controls.PressArea { id: area; x: 360; y: 20; width: 40; height: 20 }
        }
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function part(step, name) {
            return findChild(step, name)
        }

        function test_stepper_walks_through_its_steps() {
            var stepper = createTemporaryObject(stepperComponent, scene)
            var steps = stepper.children
            compare(stepper.currentIndex, 0)
            verify(findChild(stepper, "content0") !== null)
            compare(part(steps[0], "circleBackground").state, "currentStep")
            // A current step's title: white at full opacity, not clickable.
            compare(part(steps[0], "textLabel").opacity, 1)
            compare(part(steps[0], "textLabel").color, Qt.rgba(1, 1, 1, 1))
            verify(!part(steps[0], "textLabel").mouseEnabled)

            steps[0].completed()
            compare(stepper.currentIndex, 1)
            tryVerify(function() { return findChild(stepper, "content0") === null })
            verify(findChild(stepper, "content1") !== null)
            verify(part(steps[0], "tickImage").visible)
            compare(part(steps[0], "circleBackground").state, "completedSwitchable")
            verify(part(steps[0], "textLabel").mouseEnabled)

            // Completed but not switchable: the title stays plain.
            steps[1].completed()
            compare(stepper.currentIndex, 2)
            verify(!part(steps[1], "textLabel").mouseEnabled)
            compare(part(steps[1], "circleBackground").state, "")

            // The last step keeps its content; no step is current any more.
            steps[2].completed()
            compare(stepper.currentIndex, 3)
            verify(findChild(stepper, "content2") !== null)
            for (var i = 0; i < steps.length; ++i)
                verify(part(steps[i], "circleBackground").state !== "currentStep", "step " + i)

            // A click on the switchable title reloads it and resets the rest.
            mouseClick(part(steps[0], "textLabel"))
            compare(stepper.currentIndex, 0)
            verify(findChild(stepper, "content0") !== null)
            tryVerify(function() { return findChild(stepper, "content2") === null })
            verify(!part(steps[1], "tickImage").visible)
            verify(!part(steps[2], "tickImage").visible)
        }

        function test_load_step_always_makes_new_content() {
            var stepper = createTemporaryObject(stepperComponent, scene)
            var first = findChild(stepper, "content0")
            stepper.setCurrentStep(0)
            var second = findChild(stepper, "content0")
            verify(second !== null)
            verify(first !== second)
        }

        function test_step_title_is_plain_text() {
            var stepper = createTemporaryObject(stepperComponent, scene)
            stepper.children[2].label = "<a href=\"https://elsewhere.example\">fw</a>.img"
            var title = part(stepper.children[2], "textLabel")
            compare(title.textFormat, Text.PlainText)
            compare(title.text, "<a href=\"https://elsewhere.example\">fw</a>.img")
            compare(title.linkAt(title.width / 4, title.height / 2), "")
        }

        function test_is_type_of() {
            var stepper = createTemporaryObject(stepperComponent, scene)
            var cases = [
                {object: stepper.children[0], name: "Step", expected: true},
                {object: stepper.children[0], name: "Ste", expected: false},
                {object: stepper.children[0], name: "StepX", expected: false},
                {object: stepper, name: "VerticalStepper", expected: true},
                {object: scene, name: "QQuickItem", expected: true},
                {object: scene, name: "QQuick", expected: false},
            ]
            for (var i = 0; i < cases.length; ++i)
                compare(Utils.isTypeOf(cases[i].object, cases[i].name), cases[i].expected, cases[i].name)
        }

        function test_edison_models() {
            var edison = [FlashingManager.OrvixModule, FlashingManager.OrvixTarn]
            for (var value = 0; value <= 17; ++value)
                compare(Utils.isEdisonOrvix(value), edison.indexOf(value) !== -1, "type " + value)
        }

        function test_link_clicks_only_while_enabled() {
            var link = createTemporaryObject(linkComponent, scene)
            var clicks = 0
            link.clicked.connect(function() { ++clicks })
            mouseClick(link)
            compare(clicks, 1)
            mouseMove(link, link.width / 2, link.height / 2)
            tryCompare(link, "state", "hovered")
            compare(link.opacity, 0.8)
            link.mouseEnabled = false
            mouseClick(link)
            compare(clicks, 1)
            compare(link.mouseArea.cursorShape, Qt.ArrowCursor)
        }

        function test_outside_text_cannot_bring_links_or_markup() {
            var raw = "<a href=\"https://elsewhere.example\">fw.img</a>"
            var label = createTemporaryObject(labelComponent, scene, {text: raw})
            compare(label.textFormat, Text.StyledText)
            // The control stays a link-capable label...
            verify(label.linkAt(5, label.height / 2) !== "")
            // ...but escaped outside text shows as text.
            label.text = "Firmware: " + Utils.escapeHtml(raw)
            compare(label.linkAt(5, label.height / 2), "")
            compare(label.linkAt(label.width - 5, label.height / 2), "")
            compare(Utils.escapeHtml("a&b \"c\" 'd' <img src=\"x\">"),
                    "a&amp;b &quot;c&quot; &#39;d&#39; &lt;img src=&quot;x&quot;&gt;")
        }

        function test_only_own_link_targets_open() {
            var own = ["https://docs.orvix.example/orvixtarn2/quickstart", "mailto:support@orvix.example"]
            var cases = [
                {link: own[0], expected: own[0]},
                {link: own[1], expected: own[1]},
                {link: "https://elsewhere.example", expected: ""},
                {link: "", expected: ""},
            ]
            for (var i = 0; i < cases.length; ++i)
                compare(Utils.ownLinkTarget(cases[i].link, own), cases[i].expected, cases[i].link)
            compare(Utils.ownLinkTarget("", [""]), "")
        }

        function test_an_escaped_own_target_still_opens() {
            // A label hands back its href as written: escaped entities and all.
            var target = "https://docs.orvix.example/?a=1&b='2'/quickstart"
            var label = createTemporaryObject(labelComponent, scene,
                                              {text: "<a href=\"" + Utils.escapeHtml(target) + "\">guide</a>"})
            var link = label.linkAt(5, label.height / 2)
            verify(link !== "")
            compare(Utils.ownLinkTarget(link, [target]), target)
            compare(Utils.ownLinkTarget(Utils.escapeHtml("https://elsewhere.example/?a&b"), [target]), "")
        }

        function test_styled_controls() {
            var button = createTemporaryObject(buttonComponent, scene)
            compare(button.font.capitalization, Font.MixedCase)
            compare(button.font.pixelSize, Style.fontSize.medium)
            compare(button.Material.background, Style.colors.quaboDarkBlue)

            var busy = createTemporaryObject(busyComponent, scene)
            compare(busy.indicator.implicitWidth, Math.round(16 * Style.scaleRatio))
            compare(busy.indicator.implicitHeight, busy.indicator.implicitWidth)
            compare(busy.indicator.padding, 0)
            compare(busy.label.textFormat, Text.StyledText)
        }

        function test_enter_and_space_press_what_tab_reaches() {
            var row = createTemporaryObject(keyboardRowComponent, scene)
            var pressed = []
            row.link.clicked.connect(function() { pressed.push("link") })
            row.label.linkActivated.connect(function(link) { pressed.push(link) })
            row.button.clicked.connect(function() { pressed.push("button") })
            row.area.activated.connect(function() { pressed.push("area") })
            row.forceActiveFocus()
            var order = [row.link, row.label, row.button, row.area]
            var names = ["link", "mailto:a@b.example", "button", "area"]
            for (var i = 0; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(order[i].activeFocus, "tab " + i)
                for (var k = 0; k < 3; ++k) {
                    pressed = []
                    keyClick([Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space][k])
                    compare(pressed, [names[i]], names[i] + " key " + k)
                }
            }
            keyClick(Qt.Key_Backtab)
            verify(row.button.activeFocus)
            // Ctrl+Enter is not a press.
            pressed = []
            row.link.forceActiveFocus()
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            compare(pressed, [])
        }

        function test_controls_without_an_action_are_not_tab_stops() {
            var row = createTemporaryObject(keyboardRowComponent, scene)
            row.link.mouseEnabled = false
            row.label.keyLink = ""
            row.area.enabled = false
            row.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(row.button.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(!row.area.activeFocus && !row.link.activeFocus && !row.label.activeFocus)
        }

        function test_focus_mark_outlines_the_focused_control_inside_the_clip() {
            var row = createTemporaryObject(keyboardRowComponent, scene)
            var controls = [row.link, row.label, row.area]
            for (var i = 0; i < controls.length; ++i) {
                var mark = findChild(controls[i], "focusMark")
                verify(!mark.visible)
                controls[i].forceActiveFocus()
                verify(mark.visible)
                compare(mark.border.width, 2)
                compare(mark.border.color, Style.colors.quaboBlue)
                // Around the control, and each side within the clipping row.
                var box = mark.mapToItem(row, 0, 0)
                var control = controls[i].mapToItem(row, 0, 0)
                verify(box.x >= 0 && box.y >= 0, "inside the clip " + i)
                verify(box.x + mark.width <= row.width && box.y + mark.height <= row.height, "inside the clip " + i)
                verify(box.x <= control.x && box.y < control.y, "around " + i)
                verify(box.y + mark.height > control.y + controls[i].height, "around " + i)
            }
            // The area's right side would fall on the clip's edge: drawn there.
            var areaMark = findChild(row.area, "focusMark")
            compare(areaMark.mapToItem(row, 0, 0).x + areaMark.width, row.width)
            compare(areaMark.x, -areaMark.spread)
            // The link at the clip's left edge: its left side is drawn there.
            compare(findChild(row.link, "focusMark").mapToItem(row, 0, 0).x, 0)
            // The clip shrinks (a step's height animation) or the control
            // moves: the outline follows.
            row.area.forceActiveFocus()
            row.height = 35
            compare(areaMark.mapToItem(row, 0, 0).y + areaMark.height, 35)
            row.area.y = 5
            compare(areaMark.mapToItem(row, 0, 0).y, 2)
            row.area.focus = false
            verify(!areaMark.visible)
        }

        function test_a_long_word_breaks_inside_the_label() {
            var label = createTemporaryObject(labelComponent, scene,
                                              {text: "Write to quality.assurance.department@orvixreceivers.example now"})
            label.width = 150
            verify(label.lineCount > 2)
            verify(label.contentWidth <= label.width, label.contentWidth)
        }

        function test_scale_down_image() {
            var image = createTemporaryObject(imageComponent, scene)
            Utils.scaleDownImage(image)
            compare(image.width, 269 * Style.widthRatio)
            compare(image.height, 111 * Style.heightRatio)
        }
    }
}
