// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERTEDFILESCOUNTER_H
#define CONVERTEDFILESCOUNTER_H

#include <QString>

// The count of files converted in all runs so far, kept under
// "numberOfFilesConverted" in the settings store of the application's
// identity. Runs side by side share it: an update adds to the stored value
// under a lock file next to the store, so that no count is lost.
class ConvertedFilesCounter
{
public:
    // How long an update waits for another run's lock before it writes
    // without it.
    explicit ConvertedFilesCounter(int lockWaitMilliseconds = 5000);

    // The stored count; 0 when there is none.
    int read() const;

    struct Update
    {
        // The count stored by the update.
        int count = 0;
        // What went wrong, for standard error or a log; empty when nothing.
        QString problem;
    };
    // Adds files to the stored count (a count never overflows: it stops at
    // the largest int) and returns the new count.
    Update add(int files);

private:
    int lockWait;
};

#endif // CONVERTEDFILESCOUNTER_H
