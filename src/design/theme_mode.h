#pragma once

#include "design/app_theme_mode.h"

#include <QObject>

// The process-wide theme value. Setting a different value notifies listeners synchronously;
// setting the same value notifies nobody.
class ThemeModeNotifier : public QObject
{
    Q_OBJECT
public:
    AppThemeMode value() const { return m_value; }
    void setValue(AppThemeMode value);

Q_SIGNALS:
    void valueChanged(AppThemeMode value);

private:
    AppThemeMode m_value = AppThemeMode::indigo;
};

// The single instance, created on first use with the value indigo.
ThemeModeNotifier &themeMode();
