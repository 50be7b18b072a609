// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef BATCHCONVERSION_H
#define BATCHCONVERSION_H

#include "conversionengine.h"
#include "conversionjob.h"
#include "conversionplanner.h"
#include "progressline.h"
#include "recordingsearch.h"

#include <QHash>
#include <QString>

struct BatchOptions
{
    // Empty: each document goes next to its recording.
    QString outputDir;
    bool skipExisting = false;
    bool verbose = false;
    ConversionOptions conversion;
};

struct BatchTally
{
    int converted = 0;
    // Of the converted: those with sweeps left out.
    int convertedWithSweepsLeftOut = 0;
    // The signal that stopped the run, or 0.
    int stopSignal = 0;
    int failed = 0;
    int skipped = 0;
};

// Converts the recordings of one run through the conversion engine,
// printing every file's lines and a separator after each on standard output,
// in the order of the files. What each file needs (refused, skipped,
// converted into which document) is settled before the engine is given the
// files; its worker may have been started before, to overlap the search.
class BatchConversion
{
public:
    BatchConversion(const RecordingSearch &search, const BatchOptions &options, ConversionEngine &engine);

    // Leaves the engine with nothing connected to the batch.
    ~BatchConversion();

    BatchConversion(const BatchConversion &) = delete;
    BatchConversion &operator=(const BatchConversion &) = delete;

    BatchTally run();

private:
    enum Result { Converted, Failed, Skipped };

    struct Step
    {
        // A refusal line, or the skipped line: the file is not converted.
        ConversionLine line;
        Result result = Failed;
        QString documentPath;
    };

    Step plan(const FoundRecording &recording);
    // Prints the lines of the files before index that the engine does not
    // convert.
    void printPlannedUpTo(int index);
    void count(Result result);
    // Takes a stop signal that has come, if any; true when one has.
    bool takeStopSignal();

    const QVector<FoundRecording> &files;
    const RecordingSearch &search;
    BatchOptions options;
    ConversionPlanner planner;
    BatchTally tally;
    ProgressLine progress;
    ConversionEngine &engine;
    QVector<Step> steps;
    // The file of each item the engine converts.
    QHash<int, int> fileOfItem;
    // The first file whose lines are not printed yet.
    int nextToPrint = 0;
};

// Prints a line on standard output, at once.
void printLine(const QString &line);

#endif // BATCHCONVERSION_H
