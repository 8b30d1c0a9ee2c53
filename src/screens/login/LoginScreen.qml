import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillo.Design
import Quillo.Widgets
import Quillo.Login

// Login, registration or guest use, and the choice of the backend endpoint. One column, at most
// 420 px wide, centred and scrollable; no title bar.
Page {
    id: screen
    objectName: "loginScreen"
    // The WebSocket URL handed on to the training screen.
    property string wsUrl

    background: Rectangle { color: AppColors.bg }

    LoginController {
        id: controller
        navigator: WindowUi.navigator
        notices: WindowUi.notices
        wsUrl: screen.wsUrl
    }
    // Exposed for checks from outside (tests drive the screen through it).
    property alias controller: controller

    Component.onCompleted: controller.start()
    Component.onDestruction: controller.dispose()

    component Card: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 32
        radius: 16
        color: "white"
        border.width: 1
        border.color: AppColors.border
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
        }
    }

    component Segment: Button {
        id: segment
        property bool selected: false
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        flat: !selected
        highlighted: selected
        checkable: false
        Accessible.role: Accessible.RadioButton
        Accessible.checked: selected
        Accessible.name: text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }

    component FormField: RowLayout {
        id: formField
        property alias text: input.text
        property alias label: input.placeholderText
        property string hint
        property string icon
        property alias echoMode: input.echoMode
        property alias input: input
        // The learner changed the text.
        signal edited(string text)
        Layout.fillWidth: true
        spacing: 8
        Label {
            text: formField.icon
            font.pixelSize: 18
            color: AppColors.textSecondary
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            TextField {
                id: input
                Layout.fillWidth: true
                enabled: !controller.busy
                Accessible.name: formField.label
                Accessible.description: formField.hint
                passwordCharacter: "•"
                onTextEdited: formField.edited(text)
                // Enter in any field submits the form, as the button does.
                onAccepted: controller.submit()
            }
            Label {
                text: formField.hint
                font.pixelSize: 11
                color: AppColors.textTertiary
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            id: column
            width: Math.min(420, scroller.availableWidth - 40)
            x: (scroller.availableWidth - width) / 2
            y: 20
            spacing: 16

            Item { implicitHeight: 20; Layout.fillWidth: true }

            Label {
                objectName: "loginTitle"
                text: "Quillo"
                Layout.alignment: Qt.AlignHCenter
                font.pixelSize: 30
                font.bold: true
                color: AppColors.text
            }
            Label {
                text: "登录后按账号保存你的学习进度，未登录将作为游客使用"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: AppColors.textTertiary
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Segment {
                    objectName: "loginModeButton"
                    text: "登录"
                    selected: !controller.registerMode
                    onClicked: controller.registerMode = false
                }
                Segment {
                    objectName: "registerModeButton"
                    text: "注册"
                    selected: controller.registerMode
                    onClicked: controller.registerMode = true
                }
            }

            Card {
                FormField {
                    id: usernameField
                    objectName: "usernameField"
                    label: "用户名"
                    hint: "登录账号（4~20 位字母/数字/下划线）"
                    icon: "\u{1F464}"
                    text: controller.username
                    onEdited: (text) => controller.username = text
                }
                FormField {
                    id: passwordField
                    objectName: "passwordField"
                    label: "密码"
                    hint: "至少 6 位"
                    icon: "\u{1F512}"
                    echoMode: TextInput.Password
                    text: controller.password
                    onEdited: (text) => controller.password = text
                }
                FormField {
                    id: nicknameField
                    objectName: "nicknameField"
                    visible: controller.registerMode
                    label: "昵称"
                    hint: "老师将用这个名字称呼你（写入你的画像）"
                    icon: "\u{1FAAA}"
                    text: controller.nickname
                    onEdited: (text) => controller.nickname = text
                }
                Button {
                    id: submitButton
                    objectName: "submitButton"
                    Layout.fillWidth: true
                    highlighted: true
                    enabled: !controller.busy
                    text: controller.busy ? "" : (controller.registerMode ? "注册并登录" : "登录")
                    Accessible.name: controller.registerMode ? "注册并登录" : "登录"
                    onClicked: controller.submit()
                    Keys.onReturnPressed: controller.submit()
                    Keys.onEnterPressed: controller.submit()
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        running: controller.busy
                        visible: controller.busy
                    }
                }
            }

            Card {
                Label {
                    text: "连接"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppColors.text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Segment {
                        objectName: "serverModeButton"
                        text: "连接服务器"
                        selected: controller.mode === 0
                        onClicked: controller.selectMode(0)
                    }
                    Segment {
                        objectName: "debugModeButton"
                        text: "连接调试"
                        selected: controller.mode === 1
                        onClicked: controller.selectMode(1)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        width: 8
                        height: 8
                        radius: 4
                        color: controller.statusColor
                    }
                    Label {
                        objectName: "connectionStatus"
                        text: controller.statusText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: controller.statusColor
                        Accessible.name: text
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "reconnectButton"
                        text: "\u21BB 重新连接"
                        flat: true
                        enabled: !controller.probing
                        Accessible.name: "重新连接"
                        onClicked: controller.reconnect()
                        Keys.onReturnPressed: controller.reconnect()
                        background: Rectangle {
                            radius: height / 2
                            color: "transparent"
                            border.width: 1
                            border.color: AppColors.border
                        }
                    }
                }
            }

            Button {
                objectName: "guestButton"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                text: "以游客身份继续 →"
                enabled: !controller.busy
                Accessible.name: "以游客身份继续"
                onClicked: controller.continueAsGuest()
                Keys.onReturnPressed: controller.continueAsGuest()
            }

            Item { implicitHeight: 20; Layout.fillWidth: true }
        }
    }
}
