#pragma once

#include "screens/training/message_item.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

// The conversation, oldest first. Changed one row at a time (append, replace or remove the last
// row), so a long conversation stays cheap to update; only emptying it resets the model.
class ConversationModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The training controller owns the conversation")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        TypeRole = Qt::UserRole + 1,
        TextRole,
        ScoreRole,
        BandTextRole,
        AnswerDirectionRole,
        AnswerEnRole,
        AnswerZhRole,
        CardDirectionRole,
        CardEnRole,
        CardZhRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QList<MessageItem> &items() const { return m_items; }
    // The newest row; nullptr when empty.
    const MessageItem *last() const { return m_items.isEmpty() ? nullptr : &m_items.last(); }

    void append(const MessageItem &item);
    void replaceLast(const MessageItem &item);
    void removeLast();
    void clear();

Q_SIGNALS:
    void countChanged();

private:
    QList<MessageItem> m_items;
};
