import QtQuick
import Quillo.Design
import Quillo.Widgets

// The rating of the learner's last answer: the percentage in the band colour, a bar, and either
// the correct answer (when the question it belongs to is known) or the rating text.
Item {
    id: card
    // The score, already clamped to 0..1.
    property real score: 0
    // The rating text ("" for none).
    property string bandText
    // The direction of the question the rating belongs to ("" when unknown).
    property string direction
    // Its English word ("" when unknown).
    property string en
    // Its Chinese meanings.
    property var zh: []

    readonly property color band: ViewValues.bandColor(score)
    readonly property int percent: ViewValues.percent(score)
    readonly property bool showsAnswer: direction !== "" && (en !== "" || (zh || []).length > 0)
    readonly property color ink: AppColors.scheme.onPrimaryContainer

    implicitHeight: box.height
    Accessible.role: Accessible.StaticText
    Accessible.name: "作答接近度 " + percent + "%"

    Rectangle {
        id: box
        width: card.width
        height: content.height + 28
        radius: 12
        color: AppColors.scheme.primaryContainer
        border.width: 1
        border.color: Qt.rgba(AppColors.scheme.primary.r, AppColors.scheme.primary.g,
                              AppColors.scheme.primary.b, 0.35)

        Column {
            id: content
            x: 14
            y: 14
            width: box.width - 28
            spacing: 8

            Item {
                width: parent.width
                height: Math.max(label.implicitHeight, value.implicitHeight)
                Text {
                    renderType: Text.NativeRendering
                    id: label
                    anchors.verticalCenter: parent.verticalCenter
                    text: "📈 作答接近度"
                    color: card.ink
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Text {
                    renderType: Text.NativeRendering
                    id: value
                    objectName: "proximityPercent"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.percent + "%"
                    color: card.band
                    font.pixelSize: 20
                    font.bold: true
                }
            }
            Rectangle {
                objectName: "proximityTrack"
                width: parent.width
                height: 8
                radius: 4
                color: Qt.rgba(card.ink.r, card.ink.g, card.ink.b, 0.12)
                Rectangle {
                    objectName: "proximityFill"
                    width: parent.width * ViewValues.unitShare(card.score)
                    height: parent.height
                    radius: 4
                    color: card.band
                    visible: width > 0
                }
            }
            Column {
                visible: card.showsAnswer
                width: parent.width
                spacing: 4
                Text {
                    renderType: Text.NativeRendering
                    text: "正确答案"
                    color: Qt.rgba(card.ink.r, card.ink.g, card.ink.b, 0.7)
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
                Repeater {
                    model: card.showsAnswer && card.direction === "en2zh" ? (card.zh || []) : []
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
                Text {
                    renderType: Text.NativeRendering
                    visible: card.direction !== "en2zh" && card.en !== ""
                    width: parent.width
                    text: card.en
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: card.ink
                    font.pixelSize: 30
                    font.bold: true
                    font.letterSpacing: 1.0
                }
            }
            Text {
                renderType: Text.NativeRendering
                objectName: "proximityRating"
                visible: !card.showsAnswer && card.bandText !== ""
                width: parent.width
                text: card.bandText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qt.rgba(card.ink.r, card.ink.g, card.ink.b, 0.78)
                font.pixelSize: 12
                lineHeight: 1.4
            }
        }
    }
}
