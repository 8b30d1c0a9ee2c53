#pragma once

#include "services/app_exception.h"

// The server refused a login or a registration. The message is the text to show the learner:
// the server's "detail", or a fallback with the status code. Every other failure of the account
// service (time-out, transport, malformed answer) is some other exception type, and callers tell
// the two apart by catching this one first.
class AuthException : public AppException
{
public:
    explicit AuthException(const QString &message);
};
