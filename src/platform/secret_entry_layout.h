#pragma once

#include <QString>
#include <QStringList>

// How a secret is laid out over credential-store entries. The Windows Credential Manager refuses
// secrets longer than 2560 bytes, so a value whose UTF-8 form is longer than maxChunkBytes is
// split: the entry under the key itself then holds only a marker with the number of parts, and
// the parts live under "<key>#1" … "<key>#n". Short values are stored as they are.
namespace secretlayout {

// The entries to write for a value; the first is the entry under the key itself.
QStringList splitIntoEntries(const QString &value, int maxChunkBytes);
// The part count a stored head entry announces: 0 for a plain value, -1 for a malformed marker.
int partCountOf(const QString &headEntry);
// The key of part index (from 1) of the value under key.
QString partKey(const QString &key, int index);

} // namespace secretlayout
