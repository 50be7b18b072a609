// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef BATCHCONVERSION_H
#define BATCHCONVERSION_H

#include "conversionengine.h"
#include "conversionjob.h"
#include "conversionrun.h"
#include "progressline.h"

#include <QByteArray>
#include <QString>
#include <QVector>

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
    ConversionRun::Tally run;
    // The tool's summary line, without its name.
    QString summary;
    // The signal that stopped the run, or 0.
    int stopSignal = 0;
};

// Converts the recordings of one run through the conversion engine,
// printing the run's lines on standard output as the run model gives them.
// The paths are searched and every recording planned before the engine's
// reports are taken in; its worker may have been started before, to overlap
// the search.
class BatchConversion
{
public:
    BatchConversion(const BatchOptions &options, ConversionEngine &engine);

    BatchConversion(const BatchConversion &) = delete;
    BatchConversion &operator=(const BatchConversion &) = delete;

    BatchTally run(const QVector<QByteArray> &paths);

private:
    // Takes a stop signal that has come, if any; true when one has.
    bool takeStopSignal();

    BatchOptions options;
    ProgressLine progress;
    ConversionRun conversions;
    BatchTally tally;
};

// Prints a line on standard output, at once.
void printLine(const QString &line);

#endif // BATCHCONVERSION_H
