import QtQuick 2.12
import QtQuick.Layouts 1.2
import QtQuick.Controls 2.2 as QQC
import QtQuick.Controls.Material 2.2
import qml.Style 1.0

GridLayout {
    id: root

    property Component contentComponent: emptyComponent
    property bool switchable: false
    property alias label: metrics.text
    property alias index: _private.stepIndex

    signal currentStep(int index)
    signal completed()

    function loadStep() {
        _private.completed = false
        // Always a new instance, also when the content is already shown.
        if (loader.sourceComponent === contentComponent)
            loader.sourceComponent = null
        loader.sourceComponent = contentComponent
    }

    function resetStep() {
        _private.completed = false
        loader.sourceComponent = emptyComponent
    }

    columns: 2
    rows: 2
    columnSpacing: 10
    rowSpacing: 10

    onCompleted: {
        _private.completed = true
        // The last step keeps its content (the result) on screen.
        if (!_private.finalStep)
            loader.sourceComponent = emptyComponent
    }

    Component.onCompleted: {
        var siblings = parent ? parent.children : []
        for (var i = 0; i < siblings.length; ++i) {
            if (siblings[i] === root) {
                _private.stepIndex = i
                _private.finalStep = i === siblings.length - 1
            }
        }
    }

    QtObject {
        id: _private

        property int stepIndex: 0
        property bool finalStep: false
        property bool completed: false
        readonly property bool currentStep: loader.sourceComponent !== null
                                            && loader.sourceComponent !== emptyComponent
    }

    Component {
        id: emptyComponent
        ColumnLayout {}
    }

    TextMetrics {
        id: metrics
        font: textLabel.font
        elide: Text.ElideRight
        elideWidth: textLabel.width
    }

    Rectangle {
        id: circleBackground
        objectName: "circleBackground"

        implicitWidth: 22 * Math.sqrt(Style.scaleRatio)
        implicitHeight: implicitWidth
        radius: width / 2
        color: Style.colors.stepperLine

        Label {
            id: numberLabel
            anchors.centerIn: parent
            text: _private.stepIndex + 1
            opacity: 0.6
            visible: !_private.completed
        }

        Image {
            id: tickImage
            objectName: "tickImage"
            anchors.centerIn: parent
            source: Style.imgUrls.tick
            visible: _private.completed
            width: sourceSize.width * Style.widthRatio
            height: sourceSize.height * Style.heightRatio
        }

        states: [
            State {
                name: "currentStep"
                when: _private.currentStep && !_private.completed
                PropertyChanges { target: circleBackground; color: "white" }
                PropertyChanges { target: numberLabel; opacity: 1; color: "black" }
                PropertyChanges { target: textLabel; opacity: 1 }
            },
            State {
                name: "completedSwitchable"
                when: _private.completed && root.switchable
                PropertyChanges { target: circleBackground; color: Style.colors.quaboBlue }
                PropertyChanges { target: textLabel; opacity: 1 }
            }
        ]
    }

    Link {
        id: textLabel
        objectName: "textLabel"

        Layout.fillWidth: true
        opacity: 0.6
        Material.theme: Material.Dark
        // A title is never markup: file names show as they are.
        textFormat: Text.PlainText
        text: metrics.elidedText
        mouseEnabled: _private.completed && root.switchable
        Material.foreground: mouseEnabled ? Style.colors.quaboBlue : "white"
        onClicked: root.currentStep(root.index)
    }

    Rectangle {
        Layout.fillHeight: true
        Layout.leftMargin: 10.5
        Layout.bottomMargin: -10
        Layout.alignment: Qt.AlignLeft
        implicitWidth: 1
        color: Style.colors.stepperLine
        opacity: _private.finalStep ? 0 : 1
    }

    Loader {
        id: loader

        // Follows the content's height, animated; collapsed while not current.
        property real shownHeight: implicitHeight

        Layout.fillWidth: true
        Layout.preferredHeight: shownHeight
        clip: true
        sourceComponent: emptyComponent

        Behavior on shownHeight {
            NumberAnimation { duration: 100 }
        }

        states: State {
            name: "empty"
            when: !_private.currentStep
            PropertyChanges { target: loader; shownHeight: 0 }
        }
    }
}
