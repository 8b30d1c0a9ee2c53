/*
 * Declares the list model behind the bank screen. The controller fills it through reset(), which
 * replaces every row and the current id at once. QML reads rows through the four named roles and
 * the count property.
 */
#pragma once

#include "protocol/question_bank_entry.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

// The banks as last listed, with the current one marked.
class QuestionBankModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The question bank controller owns the model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // Roles start above Qt::UserRole, so they do not clash with Qt's built-in roles.
    enum Role { bankIdRole = Qt::UserRole + 1, nameRole, summaryRole, currentRole };

    explicit QuestionBankModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(QList<QuestionBankEntry> banks, qint64 currentId);
    const QList<QuestionBankEntry> &banks() const { return m_banks; }
    qint64 currentId() const { return m_currentId; }

Q_SIGNALS:
    void countChanged();

private:
    QList<QuestionBankEntry> m_banks;
    qint64 m_currentId = 0;
};
