import QtQuick
import Quillo.Design
import Quillo.Widgets

// The current question as a card: the direction tag, the word or its meanings, a divider and the
// prompt. It shows no familiarity value.
Item {
    id: card
    // "en2zh" (English shown, Chinese asked) or another direction (Chinese shown).
    property string direction
    // The English word.
    property string en
    // The Chinese meanings.
    property var zh: []

    readonly property bool englishShown: direction === "en2zh"
    readonly property color ink: AppColors.scheme.onPrimaryContainer

    implicitHeight: content.height + 36
    Accessible.role: Accessible.StaticText
    Accessible.name: tag.text + " " + (englishShown ? en : (zh || []).join("，")) + " " + prompt.text

    Item {
        id: frame
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(card.width, 460)
        height: content.height + 36

        // A soft drop shadow below the card.
        SoftShadow {
            anchors.fill: parent
            radius: 18
            spread: 10
            strength: 0.14
            offsetY: 3
        }
        RoundedGradient {
            anchors.fill: parent
            radius: 18
            startColor: AppColors.scheme.primaryContainer
            endColor: AppColors.scheme.secondaryContainer
        }

        Column {
            id: content
            x: 20
            y: 18
            width: frame.width - 40
            spacing: 10

            Rectangle {
                width: tag.implicitWidth + 24
                height: tag.implicitHeight + 8
                radius: height / 2
                color: card.englishShown ? AppColors.scheme.primaryContainer : AppColors.scheme.secondaryContainer
                border.width: 1
                border.color: Qt.rgba(card.ink.r, card.ink.g, card.ink.b, 0.12)
                Text {
                    renderType: Text.NativeRendering
                    id: tag
                    anchors.centerIn: parent
                    text: card.englishShown ? "看英识中" : "看中识英"
                    color: card.ink
                    font.pixelSize: 13
                    font.bold: true
                }
            }
            Text {
                renderType: Text.NativeRendering
                visible: card.englishShown
                width: parent.width
                text: card.en
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: card.ink
                font.pixelSize: 30
                font.bold: true
                font.letterSpacing: 1.0
            }
            Repeater {
                model: card.englishShown ? [] : (card.zh || [])
                Text {
                    renderType: Text.NativeRendering
                    required property string modelData
                    width: content.width
                    text: "• " + modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: card.ink
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(card.ink.r, card.ink.g, card.ink.b, 0.2)
            }
            Text {
                renderType: Text.NativeRendering
                id: prompt
                width: parent.width
                text: card.englishShown ? "🗣 请说出它的中文意思" : "🗣 请说出它的英文单词"
                wrapMode: Text.Wrap
                color: Qt.rgba(card.ink.r, card.ink.g, card.ink.b, 0.7)
                font.pixelSize: 15
                font.italic: true
            }
        }
    }
}
