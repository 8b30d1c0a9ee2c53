import QtQuick

// The question bank page until it is built.
PlaceholderPage {
    objectName: "questionBanksPlaceholder"
    title: "题库管理"
}
