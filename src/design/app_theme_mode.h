#pragma once

// The two themes the learner can pick; stored as "indigo" / "macaron".
enum class AppThemeMode { indigo, macaron };
