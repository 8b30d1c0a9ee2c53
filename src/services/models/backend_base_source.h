#pragma once

#include <QString>

#include <functional>

// Where the backend is at the time of a call: its HTTP base, "http(s)://host[:port]". The model
// stores of the speech services ask it at every call, so a changed endpoint applies at once.
using BackendBaseSource = std::function<QString()>;
