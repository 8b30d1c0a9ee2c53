// The app's QML modules are static plugins; importing them here registers their types in every
// program that links this object.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_TrainingPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_LoginPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_BanksPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_UpdatePlugin)
Q_IMPORT_QML_PLUGIN(Quillo_AppPlugin)
