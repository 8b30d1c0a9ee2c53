import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillo.Design

// The application frame: theme, navigator, and the session gate as the first page.
Item {
    id: root
    // The endpoint the session gate hands to the first screen.
    required property string wsUrl

    // The toolkit theme is the current theme's Material scheme; its colours fade over 200 ms when
    // the learner switches themes.
    property color primary: AppColors.scheme.primary
    property color accent: AppColors.scheme.secondary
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

    StackView {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        initialItem: AuthGate { wsUrl: root.wsUrl }
    }
}
