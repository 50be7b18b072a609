// SPDX-License-Identifier: GPL-3.0-or-later
#include "isolatedworker.h"

// Windows has no fork(): until the worker is a program started on its own,
// the batch converts in this process, as it does wherever no worker can be
// made.
WorkerEnd IsolatedWorker::run(int first, int, const Work &, const Done &)
{
    WorkerEnd end;
    end.how = WorkerEnd::How::NotRun;
    end.item = first;
    end.reason = QStringLiteral("no worker process on this system");
    return end;
}

bool WorkerEnd::crashed() const
{
    return false;
}

QString WorkerEnd::signalName() const
{
    return QString();
}
