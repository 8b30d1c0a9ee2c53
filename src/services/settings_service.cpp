/*
 * Reads and writes preferences through helpers that open a fresh QSettings on each access. Each
 * load has a default for a missing key. readReal and readBool also fall back on text they cannot
 * parse, and every write is synced at once. The endpoint URL is trimmed when saved and when
 * loaded, while the connection mode and the theme are derived from stored text.
 */
#include "services/settings_service.h"

#include <QSettings>

namespace {

// These are the key names in the store, so renaming one leaves values saved under the old name
// unread.
const QString kWsUrl = QStringLiteral("ws_url");
const QString kLlmLevel = QStringLiteral("llm_level");
const QString kTtsEngine = QStringLiteral("tts_engine");
const QString kTtsRate = QStringLiteral("tts_rate");
const QString kTtsPitch = QStringLiteral("tts_pitch");
const QString kShowQuestionCards = QStringLiteral("show_question_cards");
const QString kThemeMode = QStringLiteral("theme_mode");

QVariant read(const QString &key)
{
    return QSettings().value(key);
}

void write(const QString &key, const QVariant &value)
{
    // sync() pushes the change to permanent storage before write returns.
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

QString readText(const QString &key, const QString &fallback)
{
    const QVariant v = read(key);
    // isValid is false only when the key is absent, so stored empty text is returned as is rather
    // than replaced by the fallback.
    return v.isValid() ? v.toString() : fallback;
}

// After a restart QSettings hands numbers and truth values back as text ("1.25", "true"); convert
// here so callers always get the stored type. Text that is no number reads as the default.
double readReal(const QString &key, double fallback)
{
    const QVariant v = read(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : fallback;
}

bool readBool(const QString &key, bool fallback)
{
    const QVariant v = read(key);
    if (!v.isValid())
        return fallback;
    // A value still held as a bool in this process is used directly. Text is trimmed and
    // lower-cased before the comparison, so " TRUE " gives true and "yes" gives the fallback.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

} // namespace

QString SettingsService::loadWsUrl() const
{
    // A blank stored URL, once trimmed, means the hosted endpoint.
    const QString stored = readText(kWsUrl, QString()).trimmed();
    return stored.isEmpty() ? backendurl::hostedEndpointUrl() : stored;
}

void SettingsService::saveWsUrl(const QString &url) const { write(kWsUrl, url.trimmed()); }

void SettingsService::saveConnectionMode(ConnectionMode mode) const
{
    saveWsUrl(backendurl::endpointUrl(mode));
}

ConnectionMode SettingsService::loadConnectionMode() const
{
    // The mode is derived from the stored text itself, without the hosted default that loadWsUrl
    // substitutes.
    return backendurl::modeFromStoredUrl(readText(kWsUrl, QString()));
}

QString SettingsService::loadLlmLevel() const { return readText(kLlmLevel, QStringLiteral("intermediate")); }
void SettingsService::saveLlmLevel(const QString &level) const { write(kLlmLevel, level); }
QString SettingsService::loadTtsEngine() const { return readText(kTtsEngine, QStringLiteral("offline")); }
void SettingsService::saveTtsEngine(const QString &engine) const { write(kTtsEngine, engine); }
double SettingsService::loadTtsRate() const { return readReal(kTtsRate, 1.0); }
void SettingsService::saveTtsRate(double rate) const { write(kTtsRate, rate); }
double SettingsService::loadTtsPitch() const { return readReal(kTtsPitch, 1.0); }
void SettingsService::saveTtsPitch(double pitch) const { write(kTtsPitch, pitch); }
bool SettingsService::loadShowQuestionCards() const { return readBool(kShowQuestionCards, true); }
void SettingsService::saveShowQuestionCards(bool show) const { write(kShowQuestionCards, show); }

AppThemeMode SettingsService::loadThemeMode() const
{
    // Only the exact text macaron selects that theme. Anything else, a missing key included, gives
    // indigo.
    return readText(kThemeMode, QString()) == QLatin1String("macaron") ? AppThemeMode::macaron
                                                                        : AppThemeMode::indigo;
}

void SettingsService::saveThemeMode(AppThemeMode mode) const
{
    write(kThemeMode, mode == AppThemeMode::macaron ? QStringLiteral("macaron") : QStringLiteral("indigo"));
}
