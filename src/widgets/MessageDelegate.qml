import QtQuick
import Qt.labs.qmlmodels
import Quillo.Widgets

// The conversation list's delegate: one component per kind of item, chosen by the "type" role,
// so that a list reusing its delegates keeps one pool per kind and never rebuilds a bubble as a
// card. The roles reach each delegate through its model object. Each delegate is as wide as the
// list's content (the list's width less its 12 px margins).
DelegateChooser {
    role: "type"

    DelegateChoice {
        roleValue: "text"
        AgentMessageBubble {
            required property var model
            width: ListView.view.width - 24
            text: model.text || ""
        }
    }
    DelegateChoice {
        roleValue: "thinking"
        ThinkingBubble {
            id: thinking
            required property var model
            width: ListView.view.width - 24
            text: model.text || ""
            // A reused bubble starts collapsed, like a new one.
            ListView.onReused: thinking.expanded = false
        }
    }
    DelegateChoice {
        roleValue: "user"
        UserBubble {
            required property var model
            width: ListView.view.width - 24
            text: model.text || ""
        }
    }
    DelegateChoice {
        roleValue: "system"
        SystemBubble {
            required property var model
            width: ListView.view.width - 24
            text: model.text || ""
        }
    }
    DelegateChoice {
        roleValue: "pending"
        PendingBubble {
            required property var model
            width: ListView.view.width - 24
            text: model.text || ""
        }
    }
    DelegateChoice {
        roleValue: "proximity"
        ProximityCard {
            required property var model
            width: ListView.view.width - 24
            score: typeof model.score === "number" ? Math.max(0, model.score) : 0
            bandText: model.bandText || ""
            direction: model.answerDirection || ""
            en: model.answerEn || ""
            zh: model.answerZh || []
        }
    }
    DelegateChoice {
        roleValue: "wordCard"
        WordCard {
            required property var model
            width: ListView.view.width - 24
            direction: model.cardDirection || ""
            en: model.cardEn || ""
            zh: model.cardZh || []
        }
    }
    // An item of an unknown kind takes no room.
    DelegateChoice {
        Item {
            width: ListView.view.width - 24
            height: 0
        }
    }
}
