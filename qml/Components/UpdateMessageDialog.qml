import QtQuick 2.2
import QtQuick.Dialogs 1.2

Item {
    id: root

    property var updater: null

    function show() {
        updateMsgDlg.open()
    }

    MessageDialog {
        id: updateMsgDlg
        objectName: "updateMsgDlg"

        title: "Update?"
        icon: StandardIcon.Question
        text: "There is a new version available.\n" + "Do you want to close this app and update?"
        standardButtons: StandardButton.Yes | StandardButton.No

        onYes: {
            if (root.updater && root.updater.startUpdate())
                Qt.quit()
            else
                updateErrDlg.open()
        }
        onNo: close()
    }

    MessageDialog {
        id: updateErrDlg
        objectName: "updateErrDlg"

        title: "Error occurred!"
        icon: StandardIcon.Critical
        text: "Could not start the update for some reason!\n" + "Try to update the app with a maintenance tool."
        standardButtons: StandardButton.Ok
    }
}
