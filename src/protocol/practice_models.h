#pragma once

// The practice protocol's value types in one include, for the screens that use them together.
#include "protocol/mastery_stats.h"
#include "protocol/practice_card.h"
#include "protocol/practice_direction.h"
#include "protocol/practice_message.h"
#include "protocol/question_card.h"
#include "protocol/token_usage.h"
#include "protocol/wire_format_error.h"
