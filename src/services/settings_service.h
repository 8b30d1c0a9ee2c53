#pragma once

#include "design/app_theme_mode.h"
#include "services/backend_url.h"

#include <QString>

// Access to the learner's preferences in the per-user preference store (QSettings). It keeps no
// state: every call opens the store, reads or writes one key and returns; any code may make its
// own instance. Loads never fail: a missing key yields its default, and values are returned as
// stored (a level or engine text is not checked against the known values).
//
// QSettings is synchronous and cheap, so the operations are plain calls rather than tasks.
class SettingsService
{
public:
    QString loadWsUrl() const;
    void saveWsUrl(const QString &url) const;
    void saveConnectionMode(ConnectionMode mode) const;
    ConnectionMode loadConnectionMode() const;

    QString loadLlmLevel() const;
    void saveLlmLevel(const QString &level) const;
    QString loadTtsEngine() const;
    void saveTtsEngine(const QString &engine) const;
    double loadTtsRate() const;
    void saveTtsRate(double rate) const;
    double loadTtsPitch() const;
    void saveTtsPitch(double pitch) const;
    bool loadShowQuestionCards() const;
    void saveShowQuestionCards(bool show) const;
    AppThemeMode loadThemeMode() const;
    void saveThemeMode(AppThemeMode mode) const;
};
