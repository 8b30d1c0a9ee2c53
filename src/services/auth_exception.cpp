/*
 * Builds the account service's refusal exception from its message text.
 */
#include "services/auth_exception.h"

AuthException::AuthException(const QString &message)
    : AppException(message)
{
}
