#include "platform/secret_entry_layout.h"

namespace {

// The head entry of a split value. It starts with a control character that no token contains;
// a value that itself starts with this prefix is always split, so the layout stays unambiguous.
const QString kMarkerPrefix = QStringLiteral("\x01quillo-parts:");

} // namespace

namespace secretlayout {

QString partKey(const QString &key, int index)
{
    return key + QLatin1Char('#') + QString::number(index);
}

QStringList splitIntoEntries(const QString &value, int maxChunkBytes)
{
    if (value.toUtf8().size() <= maxChunkBytes && !value.startsWith(kMarkerPrefix))
        return {value};
    // Cut on code point boundaries so that every part is valid text on its own.
    QStringList parts;
    QString current;
    qsizetype currentBytes = 0;
    for (qsizetype i = 0; i < value.size();) {
        const qsizetype len = (value.at(i).isHighSurrogate() && i + 1 < value.size()) ? 2 : 1;
        const QString cp = value.mid(i, len);
        const qsizetype bytes = cp.toUtf8().size();
        if (currentBytes + bytes > maxChunkBytes && !current.isEmpty()) {
            parts << current;
            current.clear();
            currentBytes = 0;
        }
        current += cp;
        currentBytes += bytes;
        i += len;
    }
    if (!current.isEmpty() || parts.isEmpty())
        parts << current;
    QStringList entries{kMarkerPrefix + QString::number(parts.size())};
    entries << parts;
    return entries;
}

int partCountOf(const QString &headEntry)
{
    if (!headEntry.startsWith(kMarkerPrefix))
        return 0;
    bool ok = false;
    const int n = headEntry.mid(kMarkerPrefix.size()).toInt(&ok);
    return ok && n > 0 ? n : -1;
}

} // namespace secretlayout
