#pragma once

// The practice protocol's value types in one include, for the screens that use them together.
#include "services/mastery_stats.h"
#include "services/practice_card.h"
#include "services/practice_direction.h"
#include "services/practice_message.h"
#include "services/question_card.h"
#include "services/token_usage.h"
#include "services/wire_format_error.h"
