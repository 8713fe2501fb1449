import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    visible: true
    width: 960
    height: 640
    title: rctx_applicationName
}
