import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillo.Design
import Quillo.Update

// The update offer: the new and the current version, the release notes, and while an installation
// runs its progress and status (or the error line of the last failed attempt). `answer` is "skip"
// when the learner asks not to be reminded of this version, "later" for the postponing button.
// While busy there are no buttons and nothing closes the dialog.
Dialog {
    id: dialog
    // Read by the DialogHost when the dialog closes.
    property var answer
    required property UpdateDialogModel model

    modal: true
    anchors.centerIn: parent
    width: Math.min(520, Math.max(300, parent ? parent.width - 48 : 360))
    closePolicy: dialog.model.busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    padding: 24
    topPadding: 8

    background: Rectangle {
        radius: 28
        color: AppColors.scheme.surfaceContainerHigh
    }
    header: Label {
        objectName: "updateTitle"
        text: dialog.model.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        font.pixelSize: 22
        color: AppColors.scheme.onSurface
        wrapMode: Text.Wrap
    }

    contentItem: ColumnLayout {
        spacing: 8
        Label {
            text: dialog.model.currentVersionText
            color: AppColors.textSecondary
            font.pixelSize: 14
        }
        Label {
            visible: dialog.model.notes.length > 0
            text: "更新说明："
            font.bold: true
            font.pixelSize: 14
            color: AppColors.text
        }
        Label {
            objectName: "updateNotes"
            visible: dialog.model.notes.length > 0
            Layout.fillWidth: true
            text: dialog.model.notes
            wrapMode: Text.Wrap
            maximumLineCount: 6
            elide: Text.ElideRight
            font.pixelSize: 14
            color: AppColors.text
        }
        ProgressBar {
            objectName: "updateProgress"
            visible: !dialog.model.hasError
            Layout.fillWidth: true
            Layout.topMargin: 8
            from: 0
            to: 1
            value: dialog.model.progress
        }
        Label {
            objectName: "updateStatus"
            visible: !dialog.model.hasError
            text: dialog.model.statusText
            font.pixelSize: 13
            color: AppColors.textSecondary
        }
        Label {
            objectName: "updateError"
            visible: dialog.model.hasError
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: dialog.model.errorText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: AppColors.danger
        }
    }

    footer: DialogButtonBox {
        visible: !dialog.model.busy
        Button {
            objectName: "skipButton"
            visible: dialog.model.showSkip
            text: "不再提示该版本"
            flat: true
            onClicked: { dialog.answer = "skip"; dialog.close() }
        }
        Button {
            objectName: "laterButton"
            text: "稍后"
            flat: true
            onClicked: { dialog.answer = "later"; dialog.close() }
        }
        Button {
            objectName: "installButton"
            text: "立即更新"
            highlighted: true
            onClicked: dialog.model.install()
        }
    }
}
