/*
 * Holds the training conversation as a flat list model for QML, oldest row first. Each MessageItem
 * field is read through a named role, and every mutator wraps its change in the matching begin/end
 * notifications so views redo only the touched row. countChanged follows each change in row count;
 * an in-place replace emits dataChanged instead.
 */
#include "screens/training/conversation_model.h"

namespace {
QString directionText(const std::optional<PracticeDirection> &direction)
{
    // An absent direction reads as an empty string.
    return direction ? direction->wire() : QString();
}
} // namespace

int ConversationModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ConversationModel::data(const QModelIndex &index, int role) const
{
    // Invalid or out-of-range rows yield an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const MessageItem &item = m_items.at(index.row());
    switch (role) {
    case TypeRole:
        return MessageItem::typeName(item.type);
    case TextRole:
        return item.text;
    case ScoreRole:
        // An absent score reads as -1, outside the 0..1 rating range, so a view can tell it from a
        // real 0.
        return item.score.value_or(-1.0);
    case BandTextRole:
        return item.bandText;
    case AnswerDirectionRole:
        return directionText(item.answerDirection);
    case AnswerEnRole:
        return item.answerEn;
    case AnswerZhRole:
        return item.answerZh;
    case CardDirectionRole:
        return directionText(item.cardDirection);
    case CardEnRole:
        return item.cardEn;
    case CardZhRole:
        return item.cardZh;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationModel::roleNames() const
{
    return {
        {TypeRole, "type"},
        {TextRole, "text"},
        {ScoreRole, "score"},
        {BandTextRole, "bandText"},
        {AnswerDirectionRole, "answerDirection"},
        {AnswerEnRole, "answerEn"},
        {AnswerZhRole, "answerZh"},
        {CardDirectionRole, "cardDirection"},
        {CardEnRole, "cardEn"},
        {CardZhRole, "cardZh"},
    };
}

void ConversationModel::append(const MessageItem &item)
{
    const int row = int(m_items.size());
    beginInsertRows(QModelIndex(), row, row);
    m_items.append(item);
    endInsertRows();
    Q_EMIT countChanged();
}

void ConversationModel::replaceLast(const MessageItem &item)
{
    // Replacing in an empty list appends, so callers need not check first.
    if (m_items.isEmpty()) {
        append(item);
        return;
    }
    const int row = int(m_items.size()) - 1;
    if (m_items[row].type != item.type) {
        // A row that changes its kind (a pending answer that was sent) is a new row to a view:
        // views pick the delegate by the kind when they make it, not when its data changes.
        beginRemoveRows(QModelIndex(), row, row);
        m_items.removeLast();
        endRemoveRows();
        // The row count is the same after removing and inserting, so countChanged is not emitted
        // here.
        beginInsertRows(QModelIndex(), row, row);
        m_items.append(item);
        endInsertRows();
        return;
    }
    // Same kind: the row is updated in place and only its data change is announced.
    m_items[row] = item;
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed);
}

void ConversationModel::removeLast()
{
    if (m_items.isEmpty())
        return;
    const int row = int(m_items.size()) - 1;
    beginRemoveRows(QModelIndex(), row, row);
    m_items.removeLast();
    endRemoveRows();
    Q_EMIT countChanged();
}

void ConversationModel::clear()
{
    // Clearing an empty list emits no reset and no countChanged.
    if (m_items.isEmpty())
        return;
    beginResetModel();
    m_items.clear();
    endResetModel();
    Q_EMIT countChanged();
}
