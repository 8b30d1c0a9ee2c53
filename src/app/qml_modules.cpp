// The app's QML modules are static plugins; importing them here registers their types in every
// program that links this object.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quillo_CorePlugin)
Q_IMPORT_QML_PLUGIN(Quillo_AppPlugin)
