/*
 * Serves the training-screen tests: a list model whose rows are QVariantMaps, a controller double
 * that remembers the instance QML created last, and a copy of the real screen QML with the double
 * in place of the real controller. The copy begins with an import of Quillo.TrainingDouble, so
 * registerAsTrainingController must run before the copy is loaded. last() only returns a
 * controller after the loaded screen has built one.
 */
#include "fake_training_controller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtQml/qqml.h>

#include <cstdlib>

namespace {
// Each constructor sets this; a destructor clears it only if it still points at that object, so an
// older controller dying leaves a newer one in place.
FakeTrainingController *lastController = nullptr;
}

int FakeConversation::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant FakeConversation::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const QVariantMap &item = m_items.at(index.row());
    const QByteArray name = roleNames().value(role);
    // Missing fields fall back by role: score gives -1.0, answerZh and cardZh give an empty list,
    // and every other role gives an empty string.
    if (name == "score")
        return item.value(QStringLiteral("score"), -1.0);
    if (name == "answerZh" || name == "cardZh")
        return item.value(QString::fromLatin1(name), QStringList());
    return item.value(QString::fromLatin1(name), QString());
}

QHash<int, QByteArray> FakeConversation::roleNames() const
{
    return {{TypeRole, "type"}, {TextRole, "text"}, {ScoreRole, "score"}, {BandTextRole, "bandText"},
            {AnswerDirectionRole, "answerDirection"}, {AnswerEnRole, "answerEn"}, {AnswerZhRole, "answerZh"},
            {CardDirectionRole, "cardDirection"}, {CardEnRole, "cardEn"}, {CardZhRole, "cardZh"}};
}

void FakeConversation::append(const QVariantMap &item)
{
    const int row = int(m_items.size());
    beginInsertRows({}, row, row);
    m_items.append(item);
    endInsertRows();
}

void FakeConversation::clear()
{
    beginResetModel();
    m_items.clear();
    endResetModel();
}

FakeTrainingController::FakeTrainingController(QObject *parent) : QObject(parent)
{
    lastController = this;
}

FakeTrainingController::~FakeTrainingController()
{
    if (lastController == this)
        lastController = nullptr;
}

FakeTrainingController *FakeTrainingController::last()
{
    return lastController;
}

void FakeTrainingController::registerAsTrainingController()
{
    qmlRegisterType<FakeTrainingController>("Quillo.TrainingDouble", 1, 0, "FakeTrainingController");
}

QUrl FakeTrainingController::writeScreenCopy(const QString &folder)
{
    QFile screen(QStringLiteral(":/Quillo/Training/TrainingScreen.qml"));
    if (!screen.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = screen.readAll();
    if (!text.contains("TrainingController {"))
        return {};
    // Every occurrence is replaced, not just the first.
    text.replace("TrainingController {", "FakeTrainingController {");
    text.prepend("import Quillo.TrainingDouble\n");
    QFile copy(QDir(folder).filePath(QStringLiteral("TrainingScreen.qml")));
    // A partial write counts as failure, like a failed open.
    if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size())
        return {};
    return QUrl::fromLocalFile(copy.fileName());
}

QUrl FakeTrainingController::screenCopyOrExit()
{
    // Static, so the folder and the written copy last until the program exits.
    static QTemporaryDir folder;
    const QUrl url = writeScreenCopy(folder.path());
    if (url.isEmpty()) {
        qWarning("cannot copy the training screen");
        std::exit(1);
    }
    return url;
}
