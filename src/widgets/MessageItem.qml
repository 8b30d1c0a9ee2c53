import QtQuick
import Quillo.Widgets

// One conversation item, drawn by the component for its kind. Only the component of the item's
// kind is created.
Loader {
    id: message
    // "text", "thinking", "user", "system", "pending", "proximity" or "wordCard".
    property string type
    property string text
    // The rating's score (-1 or less for none, drawn as 0), rating text and its question.
    property real score: -1
    property string bandText
    property string answerDirection
    property string answerEn
    property var answerZh: []
    // The word card's question.
    property string cardDirection
    property string cardEn
    property var cardZh: []

    sourceComponent: type === "text" ? agent
        : type === "thinking" ? thinking
        : type === "user" ? user
        : type === "system" ? system
        : type === "pending" ? pending
        : type === "proximity" ? proximity
        : type === "wordCard" ? wordCard
        : null

    Component { id: agent; AgentMessageBubble { text: message.text } }
    Component { id: thinking; ThinkingBubble { text: message.text } }
    Component { id: user; UserBubble { text: message.text } }
    Component { id: system; SystemBubble { text: message.text } }
    Component { id: pending; PendingBubble { text: message.text } }
    Component {
        id: proximity
        ProximityCard {
            score: Math.max(0, message.score)
            bandText: message.bandText
            direction: message.answerDirection
            en: message.answerEn
            zh: message.answerZh || []
        }
    }
    Component {
        id: wordCard
        WordCard {
            direction: message.cardDirection
            en: message.cardEn
            zh: message.cardZh || []
        }
    }
}
