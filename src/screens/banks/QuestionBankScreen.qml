import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillo.Design
import Quillo.Widgets
import Quillo.Banks

// Every question bank with its mastery statistics; the current one carries the chip "使用中";
// tapping a bank makes it current.
Page {
    id: screen
    objectName: "questionBankScreen"
    // The backend's WebSocket URL; the list is read with the session's token.
    property string wsUrl

    background: Rectangle { color: AppColors.bg }

    QuestionBankController {
        id: controller
        navigator: WindowUi.navigator
        notices: WindowUi.notices
        wsUrl: screen.wsUrl
    }
    property alias controller: controller

    Component.onCompleted: controller.start()
    Component.onDestruction: controller.dispose()

    header: ToolBar {
        height: 56
        background: Rectangle { color: AppColors.surface }
        RowLayout {
            anchors.fill: parent
            spacing: 8
            ToolButton {
                objectName: "backButton"
                text: "\u2190"
                font.pixelSize: 20
                Accessible.name: "返回"
                onClicked: controller.back()
                Keys.onReturnPressed: controller.back()
            }
            Label {
                text: "题库"
                font.pixelSize: 20
                color: AppColors.text
                Layout.fillWidth: true
            }
            Label {
                objectName: "publicBanksLabel"
                text: "公共词库"
                font.pixelSize: 12
                color: AppColors.textTertiary
                Layout.rightMargin: 12
            }
        }
    }

    BusyIndicator {
        objectName: "banksSpinner"
        anchors.centerIn: parent
        running: controller.loading
        visible: controller.loading
    }

    Label {
        objectName: "noBanksLabel"
        anchors.centerIn: parent
        visible: !controller.loading && controller.banks.count === 0
        text: "暂无题库"
        color: AppColors.textSecondary
    }

    ListView {
        id: list
        objectName: "bankList"
        anchors.fill: parent
        visible: !controller.loading && controller.banks.count > 0
        model: controller.banks
        clip: true
        topMargin: 6
        bottomMargin: 6
        keyNavigationEnabled: true
        focus: true
        activeFocusOnTab: true
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: row
            required property int index
            required property string name
            required property string summary
            required property bool current
            width: ListView.view.width
            implicitHeight: card.implicitHeight + 12

            Rectangle {
                id: card
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                implicitHeight: content.implicitHeight + 24
                radius: 12
                color: AppColors.surface
                border.width: row.ListView.isCurrentItem && list.activeFocus ? 2 : 1
                border.color: row.ListView.isCurrentItem && list.activeFocus ? AppColors.primary : AppColors.border

                ColumnLayout {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            text: row.name
                            font.pixelSize: 16
                            color: AppColors.text
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Rectangle {
                            objectName: "currentChip"
                            visible: row.current
                            implicitWidth: chipText.implicitWidth + 16
                            implicitHeight: chipText.implicitHeight + 6
                            radius: 8
                            color: AppColors.primarySoft
                            Label {
                                id: chipText
                                anchors.centerIn: parent
                                text: "使用中"
                                font.pixelSize: 12
                                color: AppColors.primary
                            }
                        }
                    }
                    Label {
                        text: row.summary
                        font.pixelSize: 13
                        color: AppColors.textSecondary
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        list.currentIndex = row.index
                        controller.selectActive(row.index)
                    }
                }
            }
            Accessible.role: Accessible.Button
            Accessible.name: row.name + (row.current ? "，使用中" : "")
            Accessible.description: row.summary
            Accessible.onPressAction: controller.selectActive(row.index)
        }

        Keys.onReturnPressed: controller.selectActive(list.currentIndex)
        Keys.onEnterPressed: controller.selectActive(list.currentIndex)
        Keys.onSpacePressed: controller.selectActive(list.currentIndex)
    }
}
