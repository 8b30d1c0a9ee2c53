import QtQuick
import QtQuick.Controls
import Quillo.Widgets
import Quillo.Training

// The practice conversation. The controller holds every piece of state; this page binds to it.
Item {
    id: page
    objectName: "trainingScreen"
    // The endpoint the screen was opened with.
    property string wsUrl

    TrainingController {
        id: controller
        wsUrl: page.wsUrl
        navigator: WindowUi.navigator
        dialogs: WindowUi.dialogs
        notices: WindowUi.notices
    }

    Component.onCompleted: controller.start()
    Component.onDestruction: controller.dispose()

    ListView {
        anchors.fill: parent
        anchors.bottomMargin: input.height
        model: controller.conversation
        delegate: Label {
            width: ListView.view.width
            wrapMode: Text.Wrap
            text: model.type === "wordCard" ? model.cardEn
                : model.type === "proximity" ? model.bandText : model.text
        }
    }

    TextField {
        id: input
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        placeholderText: controller.turn.turnHint
        onAccepted: { controller.turn.onUserText(text); text = "" }
    }
}
