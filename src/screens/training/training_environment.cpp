/*
 * Holds the process-wide environment pointer in a file-local variable, which stays null until
 * setInstance is called.
 */
#include "screens/training/training_environment.h"

namespace {
TrainingEnvironment *registered = nullptr;
}

TrainingEnvironment *TrainingEnvironment::instance()
{
    return registered;
}

void TrainingEnvironment::setInstance(TrainingEnvironment *environment)
{
    registered = environment;
}
