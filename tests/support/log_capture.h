#pragma once

#include <QStringList>

// Records every "[WS]" diagnostic line (and passes all messages on to the previous handler).
namespace logcapture {
void install();
QStringList lines();
void clear();
} // namespace logcapture
