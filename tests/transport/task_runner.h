#pragma once

#include <QCoroTask>
#include <QString>

// Runs a task to its end in a nested event loop and returns its failure text ("" on success).
// QCoro's own waitFor never returns when the task throws, which is exactly what these tests need
// to see. Gives up (returning "<timeout>") after timeoutMs.
QString finishTask(QCoro::Task<> task, int timeoutMs = 20000);
