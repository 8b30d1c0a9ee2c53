/*
 * Stores the theme value, signalling only on change; themeMode() returns one lazily created static
 * instance.
 */
#include "design/theme_mode.h"

void ThemeModeNotifier::setValue(AppThemeMode value)
{
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged(value);
}

ThemeModeNotifier &themeMode()
{
    static ThemeModeNotifier instance;
    return instance;
}
