import QtQuick 2.0
import QtQuick.Layouts 1.3
import QtQuick.Controls 2.2
import qml.Utils 1.0

// The children are the steps; after the last one completes, currentIndex is
// one past it and no step is current.
ColumnLayout {
    id: root

    readonly property alias currentIndex: _private.index

    spacing: 20

    function setCurrentStep(index) {
        children[index].loadStep()
        for (var i = index + 1; i < children.length; ++i)
            children[i].resetStep()
        _private.index = index
    }

    QtObject {
        id: _private

        property int index: -1

        function advance() {
            var next = index + 1
            if (next < root.children.length)
                root.children[next].loadStep()
            index = next
        }
    }

    Component.onCompleted: {
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (Utils.isTypeOf(child, "Step")) {
                child.completed.connect(_private.advance)
                child.currentStep.connect(root.setCurrentStep)
            }
        }
        _private.advance()
    }
}
