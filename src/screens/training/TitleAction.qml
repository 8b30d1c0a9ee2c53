import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillo.Design

// A title-bar action: a 40 px icon button with a tooltip; its accessible name is the tooltip.
ToolButton {
    id: action
    // The glyph drawn as the icon.
    property string glyph
    // The tooltip, also the accessible name.
    property string tip
    // Drawn in the theme's primary colour (the forced-open padlock).
    property bool emphasised: false

    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    text: glyph
    font.pixelSize: 20
    focusPolicy: Qt.StrongFocus
    Accessible.name: tip
    ToolTip.visible: hovered || visualFocus
    ToolTip.delay: 500
    ToolTip.text: tip
    Material.foreground: emphasised ? AppColors.scheme.primary : AppColors.scheme.onSurfaceVariant
}
