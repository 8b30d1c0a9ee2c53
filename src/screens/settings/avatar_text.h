#pragma once

#include <QString>

// The first user-perceived character (grapheme cluster) of a name, so an emoji, a surrogate pair
// or a combining sequence stays whole; "" for an empty name.
QString firstGrapheme(const QString &name);
