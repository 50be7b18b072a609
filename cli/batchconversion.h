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
    // Found, refused and skipped ones included.
    int recordings = 0;
    int converted = 0;
    // Of the converted: those with sweeps left out.
    int convertedWithSweepsLeftOut = 0;
    // The signal that stopped the run, or 0.
    int stopSignal = 0;
    // Those a stop left unconverted included.
    int failed = 0;
    int skipped = 0;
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
