#pragma once

#include "services/models/model_files.h"

#include <QByteArray>

#include <optional>

// The two manifest formats the model store reads. Bodies come from outside (backend or model hub),
// so every member is type-checked; a body that breaks the format yields no result rather than a
// guess.
namespace modelmanifest {

// Backend recognition manifest: {"files": [{"name": string, "size": integer}, …]}. A later
// duplicate name replaces an earlier one. Empty on malformed JSON or any member of the wrong
// type (a size of 12.0 is a float, not an integer).
ModelSizes parseAsrSizes(const QByteArray &body);
// The same, with the optional "sha256" member of each entry (64 hex digits, kept in lower case).
// A "sha256" that is not such a string breaks the format like any other wrong member.
AsrManifest parseAsrManifest(const QByteArray &body);

// Synthesis manifest entries, all of them, in order (no selection). listKey/nameKey are "files"/"name"
// for the backend and "siblings"/"rfilename" for a hub host. "size" is a number truncated toward
// zero, or -1 when absent or null; "sha256" as for the recognition manifest. nullopt on malformed JSON or a member of the wrong type.
std::optional<QList<KokoroFile>> parseKokoroEntries(const QByteArray &body, const char *listKey,
                                                    const char *nameKey);

} // namespace modelmanifest
