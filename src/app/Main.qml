import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillo.Design
import Quillo.Widgets

// The application frame: theme, the page stack with the session gate as the first page, the
// notice bar and the dialog layer.
Item {
    id: root
    // The endpoint the session gate hands to the first screen.
    required property string wsUrl

    // The toolkit theme is the current theme's Material scheme; its colours fade over 200 ms when
    // the learner switches themes.
    property color primary: AppColors.scheme.primary
    // Material Design 3 draws progress, switches, sliders and focus in the primary role; Qt's
    // Material style draws them in its accent.
    property color accent: AppColors.scheme.primary
    property color background: AppColors.bg
    property color foreground: AppColors.scheme.onSurface
    Behavior on primary { ColorAnimation { duration: 200 } }
    Behavior on accent { ColorAnimation { duration: 200 } }
    Behavior on background { ColorAnimation { duration: 200 } }
    Behavior on foreground { ColorAnimation { duration: 200 } }

    Material.theme: Material.Light
    Material.primary: root.primary
    Material.accent: root.accent
    Material.background: root.background
    Material.foreground: root.foreground

    Rectangle {
        anchors.fill: parent
        color: root.background
    }

    PageStack {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        initialItem: AuthGate { wsUrl: root.wsUrl }
        Component.onCompleted: WindowUi.navigator.attach(navigator)
    }

    // Above the pages, so a notice stays through a navigation.
    NoticeBar {
        objectName: "noticeBar"
        notices: WindowUi.notices
        z: 10
    }

    // Dialogs open over everything.
    Item {
        id: dialogLayer
        anchors.fill: parent
        z: 20
        Component.onCompleted: WindowUi.dialogs.attach(dialogLayer)
    }
}
