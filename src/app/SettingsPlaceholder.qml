import QtQuick

// The settings page until it is built.
PlaceholderPage {
    objectName: "settingsPlaceholder"
    title: "设置"
}
