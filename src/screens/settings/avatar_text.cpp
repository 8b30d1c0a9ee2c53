/*
 * Cuts a name down to its first user-perceived character, for the avatar circle.
 */
#include "screens/settings/avatar_text.h"

#include <QTextBoundaryFinder>

QString firstGrapheme(const QString &name)
{
    if (name.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    // A name whose first boundary is not found past position 0 falls back to its first UTF-16
    // unit.
    return end > 0 ? name.left(end) : name.left(1);
}
