import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillo.Design
import Quillo.Widgets
import Quillo.Settings

// The settings page: connection state, theme, account, conversation, speech and version. Every
// control saves at once; the page's colours follow the app-wide theme.
Page {
    id: page
    objectName: "settingsScreen"
    // Handed over by the page that opens settings.
    property PracticeConnection connection
    property AccountSession account
    property var versions
    readonly property SettingsController controller: controller

    SettingsController {
        id: controller
        navigator: WindowUi.navigator
        dialogs: WindowUi.dialogs
        notices: WindowUi.notices
        connection: page.connection
        account: page.account
        versions: page.versions ?? null
    }
    Component.onDestruction: controller.dispose()

    // Selected segments, the switch and the sliders in the present theme's primary colour.
    Material.accent: AppColors.primary

    background: Rectangle { color: AppColors.bg }

    header: ToolBar {
        background: Rectangle { color: AppColors.surface }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "backButton"
                text: "‹"
                font.pixelSize: 24
                Accessible.name: "返回"
                onClicked: WindowUi.navigator.pop()
            }
            Label {
                text: "设置"
                font.pixelSize: 20
                font.bold: true
                color: AppColors.text
                Layout.fillWidth: true
            }
        }
    }

    component SectionTitle: Label {
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: AppColors.textTertiary
        leftPadding: 4
        bottomPadding: 8
    }
    component Card: Rectangle {
        default property alias rows: column.data
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight
        radius: 16
        color: AppColors.surface
        border.width: 1
        border.color: AppColors.border
        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
        }
    }
    component GroupDivider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        implicitHeight: 1
        color: AppColors.border
    }
    component RowTitle: Label {
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: AppColors.text
    }
    component Explanation: Label {
        Layout.fillWidth: true
        font.pixelSize: 12
        color: AppColors.textTertiary
        wrapMode: Text.Wrap
    }
    // A segmented selector: one button per choice, the chosen one filled.
    component Segmented: Row {
        id: segmented
        property var choices: []    // [{label, value}]
        property string current
        signal picked(string value)
        spacing: 0
        Repeater {
            model: segmented.choices
            delegate: Button {
                required property var modelData
                objectName: "choice_" + modelData.value
                text: modelData.label
                checkable: false
                flat: segmented.current !== modelData.value
                highlighted: segmented.current === modelData.value
                onClicked: segmented.picked(modelData.value)
            }
        }
    }
    component SliderTile: ColumnLayout {
        id: tile
        property string label
        property real value
        property bool active: true
        signal moved(real value)
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: tile.label
                font.pixelSize: 15
                color: tile.active ? AppColors.text : AppColors.textTertiary
                Layout.fillWidth: true
            }
            Label {
                objectName: "value_" + tile.label
                text: tile.value.toFixed(2)
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: tile.active ? AppColors.textSecondary : AppColors.textTertiary
            }
        }
        Slider {
            objectName: "slider_" + tile.label
            Layout.fillWidth: true
            from: 0.5
            to: 2.0
            stepSize: 0.1
            snapMode: Slider.SnapAlways
            enabled: tile.active
            value: tile.value
            ToolTip.visible: pressed
            ToolTip.text: value.toFixed(2)
            onMoved: tile.moved(value)
        }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width
            spacing: 0

            Item { implicitHeight: 16 }

            // 1. Connection
            SectionTitle { text: "连接设置"; Layout.leftMargin: 16 }
            Card {
                Layout.leftMargin: 16; Layout.rightMargin: 16
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Layout.topMargin: 12
                    Layout.bottomMargin: 12
                    Label { text: "当前状态"; font.pixelSize: 15; color: AppColors.text; Layout.fillWidth: true }
                    Rectangle {
                        id: dot
                        width: 8; height: 8; radius: 4
                        color: ({ disconnected: "#9E9E9E", connecting: "#FF9800",
                                  connected: AppColors.green, error: AppColors.danger })[controller.connectionState]
                    }
                    Label {
                        objectName: "connectionLabel"
                        text: controller.connectionLabel
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: dot.color
                    }
                }
            }

            // 2. Appearance
            SectionTitle { text: "外观"; Layout.leftMargin: 16; Layout.topMargin: 20 }
            Card {
                Layout.leftMargin: 16; Layout.rightMargin: 16
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    RowTitle { text: "主题" }
                    Segmented {
                        objectName: "themeSelector"
                        choices: [{ label: "雾霭蓝", value: "indigo" }, { label: "柔雾粉", value: "macaron" }]
                        current: controller.themeMode
                        onPicked: (value) => controller.themeMode = value
                    }
                    Explanation { text: "柔雾粉为官网首页同款暖白配色，柔和低饱和。" }
                }
            }

            // 3. Account
            SectionTitle { text: "账号"; Layout.leftMargin: 16; Layout.topMargin: 20 }
            Card {
                Layout.leftMargin: 16; Layout.rightMargin: 16
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 12
                    Rectangle {
                        width: 36; height: 36; radius: 18
                        color: AppColors.primarySoft
                        Label {
                            objectName: "avatarText"
                            anchors.centerIn: parent
                            text: controller.avatarText
                            font.pixelSize: 15
                            font.bold: true
                            color: AppColors.primary
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        RowTitle { objectName: "displayName"; text: controller.displayName }
                        Explanation { objectName: "accountSubLabel"; text: controller.accountSubLabel }
                    }
                }
                GroupDivider {}
                Button {
                    objectName: "accountButton"
                    Layout.fillWidth: true
                    Layout.margins: 16
                    text: controller.loggedIn ? "退出登录" : "登录 / 注册"
                    flat: controller.loggedIn
                    highlighted: !controller.loggedIn
                    contentItem: Label {
                        text: parent.text
                        horizontalAlignment: Text.AlignHCenter
                        color: controller.loggedIn ? AppColors.danger : "white"
                        font.pixelSize: 15
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 20
                        color: controller.loggedIn ? "transparent" : AppColors.primary
                        border.width: controller.loggedIn ? 1 : 0
                        border.color: AppColors.danger
                    }
                    onClicked: controller.loggedIn ? controller.confirmLogout() : controller.openLogin()
                }
            }

            // 4. Conversation
            SectionTitle { text: "训练对话"; Layout.leftMargin: 16; Layout.topMargin: 20 }
            Card {
                Layout.leftMargin: 16; Layout.rightMargin: 16
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    ColumnLayout {
                        Layout.fillWidth: true
                        RowTitle { text: "显示题卡" }
                        Explanation { text: "关闭后更像自然对话：题目由老师话中带出，题卡、评分与熟练度卡不再上屏；学习数据照常记录。" }
                    }
                    Switch {
                        objectName: "cardsSwitch"
                        checked: controller.showQuestionCards
                        onToggled: controller.showQuestionCards = checked
                    }
                }
                GroupDivider {}
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    RowTitle { text: "英语水平" }
                    Segmented {
                        objectName: "levelSelector"
                        choices: [{ label: "初学", value: "beginner" }, { label: "进阶", value: "intermediate" },
                                  { label: "熟练", value: "advanced" }]
                        current: controller.llmLevel
                        onPicked: (value) => controller.llmLevel = value
                    }
                    Explanation { text: "决定老师说话的语言复杂度（初学=简单短句、进阶=常用英语、熟练=地道表达）。改动后返回训练页重新开始会话生效。" }
                }
            }

            // 5. Speech synthesis
            SectionTitle { text: "语音合成（TTS）"; Layout.leftMargin: 16; Layout.topMargin: 20 }
            Card {
                Layout.leftMargin: 16; Layout.rightMargin: 16
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    RowTitle { text: "合成引擎" }
                    Segmented {
                        objectName: "engineSelector"
                        choices: [{ label: "离线合成", value: "offline" }, { label: "设备自带", value: "system" }]
                        current: controller.ttsEngine
                        onPicked: (value) => controller.ttsEngine = value
                    }
                    Explanation { text: "设备自带 TTS 起播更快、音色取决于系统已安装语音（可在系统设置里更换）；离线合成无需网络、音色固定。改动后返回训练页生效。" }
                }
                GroupDivider {}
                SliderTile {
                    label: "语速"
                    value: controller.ttsRate
                    onMoved: (value) => controller.ttsRate = value
                }
                GroupDivider {}
                SliderTile {
                    label: "音调"
                    value: controller.ttsPitch
                    active: controller.pitchEnabled
                    onMoved: (value) => controller.ttsPitch = value
                }
            }

            // 6. About
            SectionTitle { text: "关于"; Layout.leftMargin: 16; Layout.topMargin: 20 }
            Card {
                Layout.leftMargin: 16; Layout.rightMargin: 16
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Label { text: "应用版本"; font.pixelSize: 15; color: AppColors.text; Layout.fillWidth: true }
                    Label {
                        objectName: "appVersion"
                        text: controller.appVersion
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: AppColors.textSecondary
                    }
                }
                GroupDivider {}
                Button {
                    objectName: "checkUpdateButton"
                    Layout.fillWidth: true
                    Layout.margins: 16
                    flat: true
                    enabled: !controller.checkingUpdate
                    text: controller.checkingUpdate ? "" : "检查更新"
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 20
                        color: "transparent"
                        border.width: 1
                        border.color: AppColors.border
                    }
                    BusyIndicator {
                        objectName: "updateSpinner"
                        anchors.centerIn: parent
                        width: 16; height: 16
                        padding: 0
                        running: controller.checkingUpdate
                        visible: controller.checkingUpdate
                    }
                    onClicked: controller.checkUpdate()
                }
            }
            Item { implicitHeight: 24 }
        }
    }
}
