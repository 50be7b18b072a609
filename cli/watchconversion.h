// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WATCHCONVERSION_H
#define WATCHCONVERSION_H

#include "batchconversion.h"
#include "folderwatcher.h"

#include <QHash>
#include <QStringList>
#include <QVector>

// Converts the recordings of watched folders as they complete, until a stop
// signal comes: first what the folders hold that is not converted yet (as
// --skip-existing), then each recording that appears or changes. A file's
// lines are printed when it is done, so that a file still being written,
// which fails to open, is tried again without a line; the shared counter
// counts each file as it is converted.
class WatchConversion
{
public:
    WatchConversion(const QVector<QByteArray> &folders, const BatchOptions &options, qint64 settleMilliseconds,
                    ConversionEngine &engine);
    // Leaves the engine with nothing connected to the watch.
    ~WatchConversion();

    WatchConversion(const WatchConversion &) = delete;
    WatchConversion &operator=(const WatchConversion &) = delete;

    // Returns once stopped.
    BatchTally run();

private:
    struct Converting
    {
        FoundRecording recording;
        QStringList lines;
    };

    void convert(const FoundRecording &recording);
    void finish(int item, ConversionEngine::Outcome outcome);
    void countConverted();

    QVector<QByteArray> folders;
    BatchOptions options;
    ConversionEngine &engine;
    FolderWatcher watcher;
    ConversionPlanner planner;
    ProgressLine progress;
    BatchTally tally;
    QHash<int, Converting> converting;
    int started = 0;
    int queued = 0;
};

#endif // WATCHCONVERSION_H
