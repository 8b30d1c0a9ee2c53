// The conversation model tells its views about each change row by row: a replaced last row of
// the same kind is a data change, one of another kind (a pending answer that was sent) is a
// removal and an insertion, so that a view choosing its delegate by kind makes the right one.
#include "screens/training/conversation_model.h"

#include <QSignalSpy>
#include <QtTest>

using Type = MessageItem::Type;
Q_DECLARE_METATYPE(MessageItem::Type)

class TestConversationModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replaceLast_data()
    {
        QTest::addColumn<Type>("before");
        QTest::addColumn<Type>("after");
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("insertions");
        QTest::newRow("pending to user") << Type::pending << Type::user << 0 << 1 << 1;
        QTest::newRow("pending to pending") << Type::pending << Type::pending << 1 << 0 << 0;
        QTest::newRow("text to text") << Type::text << Type::text << 1 << 0 << 0;
        QTest::newRow("thinking to text") << Type::thinking << Type::text << 0 << 1 << 1;
    }
    void replaceLast()
    {
        QFETCH(Type, before);
        QFETCH(Type, after);
        QFETCH(int, changes);
        QFETCH(int, removals);
        QFETCH(int, insertions);
        ConversationModel model;
        model.append(MessageItem::ofText(Type::system, QStringLiteral("first")));
        model.append(MessageItem::ofText(before, QStringLiteral("apple")));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.replaceLast(MessageItem::ofText(after, QStringLiteral("apple pie")));
        QCOMPARE(changed.size(), changes);
        QCOMPARE(removed.size(), removals);
        QCOMPARE(inserted.size(), insertions);
        QCOMPARE(reset.size(), 0);
        for (const QSignalSpy *spy : {&changed, &removed, &inserted}) {
            for (const QList<QVariant> &args : *spy) {
                // Only the last row, never the first.
                const int first = spy == &changed ? args.at(0).toModelIndex().row() : args.at(1).toInt();
                QCOMPARE(first, 1);
            }
        }
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex last = model.index(1);
        QCOMPARE(model.data(last, ConversationModel::TypeRole).toString(), MessageItem::typeName(after));
        QCOMPARE(model.data(last, ConversationModel::TextRole).toString(), QStringLiteral("apple pie"));
        QCOMPARE(model.data(model.index(0), ConversationModel::TextRole).toString(), QStringLiteral("first"));
    }
};

QTEST_GUILESS_MAIN(TestConversationModel)
#include "tst_conversation_model.moc"
