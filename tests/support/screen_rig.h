#pragma once

#include "widgets/dialog_host.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"
#include "widgets/window_ui.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace screenrig {

// The Accessible.name an item was given (its attached object is one of its children).
inline QString accessibleName(QObject *item)
{
    for (QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("name").toString();
    }
    return {};
}

} // namespace screenrig

// The window's plumbing on an offscreen view for screen and dialog tests: a real page stack driven
// by a real navigator, the dialog layer, a notice bar's model, and pages written on the fly.
class ScreenRig
{
public:
    Navigator navigator;
    DialogHost dialogs;
    Notices notices;
    WindowUi context{&navigator, &dialogs, &notices};
    std::unique_ptr<QQuickView> view;

    ScreenRig()
    {
        WindowUi::setInstance(&context);
    }
    ~ScreenRig()
    {
        view.reset();
        WindowUi::setInstance(nullptr);
    }

    // A page that only keeps the properties it is given.
    void addStandIn(const QString &name)
    {
        addPage(name, "import QtQuick\nItem { property string wsUrl; property string role: \"" + name.toUtf8() + "\" }\n");
    }

    // A page of the given QML text.
    void addPage(const QString &name, const QByteArray &qml)
    {
        navigator.registerPage(name, writeQml(name + QStringLiteral(".qml"), qml));
    }

    bool show(int width = 480, int height = 800)
    {
        const QUrl root = writeQml(QStringLiteral("Root.qml"), R"(import QtQuick
import Quillo.Widgets
Item {
    PageStack {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        Component.onCompleted: WindowUi.navigator.attach(stack)
    }
    Item {
        id: layer
        anchors.fill: parent
        Component.onCompleted: WindowUi.dialogs.attach(layer)
    }
}
)");
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(width, height);
        view->setSource(root);
        if (view->status() != QQuickView::Ready)
            return false;
        view->show();
        return true;
    }

    QString currentName() const
    {
        QQuickItem *page = navigator.currentPage();
        return page ? page->property("role").toString() : QString();
    }

    // A QML file of the given text in the rig's folder.
    QUrl writeQml(const QString &name, const QByteArray &text)
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return QUrl::fromLocalFile(file.fileName());
    }

private:
    QTemporaryDir m_dir;
};
