/*
 * Parses the two manifest formats with nlohmann::json in non-throwing mode. Both parsers share
 * parseObject, which requires an object at the top level, and readSha256. The recognition parser
 * answers an empty manifest at the first bad entry, the synthesis parser nullopt. Integer sizes
 * beyond the qint64 range saturate at its maximum, and only the synthesis parser takes floats.
 */
#include "services/models/model_manifest.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>

namespace modelmanifest {

namespace {

using json = nlohmann::json;

std::optional<json> parseObject(const QByteArray &body)
{
    // No exceptions out of the parser: a broken body is an ordinary outcome here.
    json doc = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    // A parse error gives a discarded value; a valid array or scalar at the top level is refused
    // as well.
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    return doc;
}

QString toQString(const json &value)
{
    const auto &s = value.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The optional digest of an entry: absent (true, empty) or 64 hex digits (true, lower case);
// anything else is a broken entry (false).
bool readSha256(const json &entry, QByteArray &out)
{
    out.clear();
    const auto member = entry.find("sha256");
    // An explicit null counts as absent, like a missing member.
    if (member == entry.end() || member->is_null())
        return true;
    if (!member->is_string())
        return false;
    const auto &s = member->get_ref<const std::string &>();
    if (s.size() != 64)
        return false;
    for (char c : s) {
        // Cast first, since isxdigit on a negative char value is undefined.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    // Upper-case digits are lowered, so the stored digest is lower-case hex whatever case was
    // sent.
    out = QByteArray(s.data(), qsizetype(s.size())).toLower();
    return true;
}

} // namespace

ModelSizes parseAsrSizes(const QByteArray &body)
{
    return parseAsrManifest(body).sizes;
}

AsrManifest parseAsrManifest(const QByteArray &body)
{
    const auto doc = parseObject(body);
    if (!doc)
        return {};
    const auto files = doc->find("files");
    if (files == doc->end() || !files->is_array())
        return {};
    AsrManifest manifest;
    for (const json &entry : *files) {
        if (!entry.is_object())
            return {};
        const auto name = entry.find("name");
        const auto size = entry.find("size");
        // is_number_integer is false for 12.0, so a float size empties the whole manifest.
        if (name == entry.end() || !name->is_string() || size == entry.end() || !size->is_number_integer())
            return {};
        qint64 bytes = 0;
        if (size->is_number_unsigned()) {
            const auto u = size->get<std::uint64_t>();
            // Example: 18446744073709551615 exceeds qint64 and becomes its maximum instead of
            // wrapping to -1.
            bytes = u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
        } else {
            bytes = size->get<std::int64_t>();
        }
        QByteArray digest;
        if (!readSha256(entry, digest))
            return {};
        const QString key = toQString(*name);
        manifest.sizes.insert(key, bytes);
        // A later duplicate without a digest also drops the earlier digest, so size and digest
        // come from the same entry.
        if (digest.isEmpty())
            manifest.sha256.remove(key);
        else
            manifest.sha256.insert(key, digest);
    }
    return manifest;
}

std::optional<QList<KokoroFile>> parseKokoroEntries(const QByteArray &body, const char *listKey,
                                                    const char *nameKey)
{
    const auto doc = parseObject(body);
    if (!doc)
        return std::nullopt;
    const auto list = doc->find(listKey);
    if (list == doc->end() || !list->is_array())
        return std::nullopt;
    QList<KokoroFile> files;
    for (const json &entry : *list) {
        if (!entry.is_object())
            return std::nullopt;
        const auto name = entry.find(nameKey);
        if (name == entry.end() || !name->is_string())
            return std::nullopt;
        // Starts at -1 and stays so when "size" is absent or null.
        KokoroFile file{toQString(*name), -1, {}};
        if (!readSha256(entry, file.sha256))
            return std::nullopt;
        const auto size = entry.find("size");
        if (size != entry.end() && !size->is_null()) {
            if (!size->is_number())
                return std::nullopt;
            if (size->is_number_float()) {
                const double d = size->get<double>();
                // Example: 1234.9 becomes 1234 and -0.5 becomes 0; NaN or infinity breaks the
                // manifest.
                if (!std::isfinite(d))
                    return std::nullopt;
                // Out-of-range sizes saturate; the store treats anything <= 0 as unknown.
                if (d >= 9.2e18)
                    file.size = std::numeric_limits<qint64>::max();
                else if (d <= -9.2e18)
                    file.size = std::numeric_limits<qint64>::min();
                else
                    file.size = qint64(std::trunc(d));
            } else if (size->is_number_unsigned()) {
                const auto u = size->get<std::uint64_t>();
                file.size = u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
            } else {
                file.size = size->get<std::int64_t>();
            }
        }
        // Every well-formed entry is kept, wanted or not; the caller selects.
        files.append(file);
    }
    return files;
}

} // namespace modelmanifest
