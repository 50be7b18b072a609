#ifndef BATCHCONVERSION_H
#define BATCHCONVERSION_H

#include "isolatedworker.h"
#include "progressline.h"
#include "recordingsearch.h"
#include "wavesurferconverter.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <sys/types.h>

struct BatchOptions
{
    // Empty: each document goes next to its recording.
    QString outputDir;
    bool skipExisting = false;
    bool verbose = false;
};

struct BatchTally
{
    int converted = 0;
    int failed = 0;
    int skipped = 0;
};

// Converts the recordings of one run, one after another, in a worker
// process, printing every file's lines and a separator after each on
// standard output.
class BatchConversion
{
public:
    BatchConversion(const RecordingSearch &search, const BatchOptions &options);

    BatchConversion(const BatchConversion &) = delete;
    BatchConversion &operator=(const BatchConversion &) = delete;

    BatchTally run();

private:
    struct Recorded
    {
        dev_t device = 0;
        ino_t inode = 0;
        QString text;
    };

    void convertFile(int index);
    QString documentPathFor(const FoundRecording &recording) const;
    // The line that stops a file before its conversion, or an empty text.
    QString refusal(const FoundRecording &recording, const QString &documentPath);
    bool upToDate(const FoundRecording &recording, const QString &documentPath) const;
    void prepareFolder(const QString &documentPath);
    bool convertHere(int index, const QString &documentPath);
    void reportWorkerDeath(const IsolatedOutcome &outcome, const FoundRecording &recording);

    const QVector<FoundRecording> &files;
    const RecordingSearch &search;
    BatchOptions options;
    QDateTime started;
    BatchTally tally;
    ProgressLine progress;
    WaveSurferConverter converter;
    IsolatedWorker worker;
    // The recording each document of the run belongs to, by absolute path,
    // so that two spellings of one path are one document.
    QHash<QString, Recorded> documentsOfRun;
    QSet<QString> preparedFolders;
};

// Prints a line on standard output, at once.
void printLine(const QString &line);

#endif // BATCHCONVERSION_H
