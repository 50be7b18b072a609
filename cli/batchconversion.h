// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef BATCHCONVERSION_H
#define BATCHCONVERSION_H

#include "conversionengine.h"
#include "conversionjob.h"
#include "progressline.h"
#include "recordingsearch.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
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
// converted into which document) is settled before the engine starts.
class BatchConversion
{
public:
    BatchConversion(const RecordingSearch &search, const BatchOptions &options);

    BatchConversion(const BatchConversion &) = delete;
    BatchConversion &operator=(const BatchConversion &) = delete;

    BatchTally run();

private:
    enum Result { Converted, Failed, Skipped };

    struct Step
    {
        // A refusal line, or the skipped line: the file is not converted.
        QString line;
        Result result = Failed;
        QString documentPath;
    };

    struct Recorded
    {
        quint64 device = 0;
        quint64 inode = 0;
        QString text;
    };

    Step plan(const FoundRecording &recording);
    QString documentPathFor(const FoundRecording &recording) const;
    QString refusal(const FoundRecording &recording, const QString &documentPath);
    bool upToDate(const FoundRecording &recording, const QString &documentPath) const;
    void prepareFolder(const QString &documentPath);
    // Prints the lines of the files before index that the engine does not
    // convert.
    void printPlannedUpTo(int index);
    void count(Result result);
    // Takes a stop signal that has come, if any; true when one has.
    bool takeStopSignal();

    const QVector<FoundRecording> &files;
    const RecordingSearch &search;
    BatchOptions options;
    QDateTime started;
    BatchTally tally;
    ProgressLine progress;
    ConversionEngine engine;
    QVector<Step> steps;
    // The file of each item the engine converts.
    QHash<int, int> fileOfItem;
    // The first file whose lines are not printed yet.
    int nextToPrint = 0;
    // The recording each document of the run belongs to, by absolute path,
    // so that two spellings of one path are one document.
    QHash<QString, Recorded> documentsOfRun;
    QSet<QString> preparedFolders;
};

// Prints a line on standard output, at once.
void printLine(const QString &line);

#endif // BATCHCONVERSION_H
