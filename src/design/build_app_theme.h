#pragma once

#include "design/app_theme_mode.h"
#include "design/material_scheme.h"

// The colour scheme of a theme: the light tonal-spot scheme derived from the theme's primary
// colour, with the brand colours laid over the roles the app draws most (primary, secondary,
// surface, error, outline and the text on them). Every other role keeps its derived value.
MaterialScheme buildAppTheme(AppThemeMode mode);
