/*
 * Presents the last listed banks to QML, one row per bank. The summary line is computed on each
 * request from the stats, and the current flag comes from comparing each id with the stored
 * current id.
 */
#include "screens/banks/question_bank_model.h"

#include "screens/banks/bank_summary.h"

QuestionBankModel::QuestionBankModel(QObject *parent) : QAbstractListModel(parent) {}

int QuestionBankModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_banks.size());
}

QVariant QuestionBankModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_banks.size())
        return {};
    const QuestionBankEntry &bank = m_banks.at(index.row());
    switch (role) {
    case bankIdRole:
        return bank.id;
    case Qt::DisplayRole:
    case nameRole:
        return bank.name;
    case summaryRole:
        return bankSummaryLine(bank.stats);
    case currentRole:
        return bank.id == m_currentId;
    default:
        return {};
    }
}

QHash<int, QByteArray> QuestionBankModel::roleNames() const
{
    return {{bankIdRole, "bankId"}, {nameRole, "name"}, {summaryRole, "summary"}, {currentRole, "current"}};
}

void QuestionBankModel::reset(QList<QuestionBankEntry> banks, qint64 currentId)
{
    const int before = int(m_banks.size());
    beginResetModel();
    m_banks = std::move(banks);
    m_currentId = currentId;
    endResetModel();
    // count is announced only when the row count changes, e.g. a reload with the same three banks
    // emits no countChanged although every row was reset.
    if (before != m_banks.size())
        Q_EMIT countChanged();
}
