pragma Singleton
import QtQuick 2.0
import QtQuick.Window 2.2

// Sizes are design sizes for a 1920 x 1080 screen times one of the ratios.
QtObject {
    id: style

    readonly property real widthRatio: Math.sqrt(Screen.width / 1920)
    readonly property real heightRatio: Math.sqrt(Screen.height / 1080)
    readonly property real scaleRatio: Math.max(widthRatio, heightRatio)

    readonly property int materialMargin: 6
    readonly property real borderRadius: 6
    // The keyboard focus mark of the controls that are not Material's own.
    readonly property int focusOutlineWidth: 2

    readonly property QtObject fontSize: QtObject {
        readonly property int medium: 15 * style.scaleRatio
        readonly property int large: 16 * style.scaleRatio
        readonly property int xlarge: 17 * style.scaleRatio
    }

    readonly property QtObject colors: QtObject {
        readonly property color background: "#3A4147"
        readonly property color quaboBlue: "#48B7FE"
        readonly property color quaboDarkBlue: "#008BEE"
        readonly property color stepperLine: "#485159"
    }

    readonly property QtObject imgUrls: QtObject {
        readonly property string quaboLogo: "qrc:/images/quabo_logo.svg"
        readonly property string tick: "qrc:/images/tick.svg"
        readonly property string tickSuccess: "qrc:/images/tick_success.svg"
        readonly property string crossCancel: "qrc:/images/cross_cancel.svg"
        readonly property string crossFailure: "qrc:/images/cross_failure.svg"
        readonly property string exclamation: "qrc:/images/red_exclamation.svg"
        readonly property string disconnectOrvix: "qrc:/images/disconnect_devices.svg"
        readonly property string connectModule: "qrc:/images/connect_module.svg"
        readonly property string connectKvoplus: "qrc:/images/connect_kvoplus.svg"
        readonly property string connectTarn: "qrc:/images/connect_tarn.svg"
        readonly property string connectTarn2: "qrc:/images/connect_tarn2.svg"
        readonly property string wifiModule: "qrc:/images/wifi_module.svg"
        readonly property string wifiKvoplus: "qrc:/images/wifi_kvoplus.svg"
        readonly property string wifiTarn: "qrc:/images/wifi_tarn.svg"
        readonly property string wifiTarn2: "qrc:/images/wifi_tarn2.svg"
        readonly property string wifi: "qrc:/images/wifi.svg"
        readonly property string lock: "qrc:/images/lock.svg"
        readonly property string connectFelKvoplus: "qrc:/images/connect_fel_kvoplus.webp"
        readonly property string connectFelTarnplus: "qrc:/images/connect_fel_tarnplus.webp"
        readonly property string connectFelTarn2: "qrc:/images/connect_fel_tarn2.webp"
        readonly property string playButton: "qrc:/images/play_button.svg"
        readonly property string exportLogs: "qrc:/images/export_logs.svg"
    }
}
