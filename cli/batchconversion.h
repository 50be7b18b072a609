#ifndef BATCHCONVERSION_H
#define BATCHCONVERSION_H

#include "isolatedworker.h"
#include "progressline.h"
#include "recordingsearch.h"
#include "wavesurferconverter.h"

#include <QDateTime>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

#include <sys/types.h>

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
    int failed = 0;
    int skipped = 0;
};

// Converts the recordings of one run, one after another, in a worker
// process, printing every file's lines and a separator after each on
// standard output. What each file needs (refused, skipped, converted into
// which document) is settled before the worker starts.
class BatchConversion
{
public:
    BatchConversion(const RecordingSearch &search, const BatchOptions &options);

    BatchConversion(const BatchConversion &) = delete;
    BatchConversion &operator=(const BatchConversion &) = delete;

    BatchTally run();

private:
    enum Result { Converted, Failed, Skipped, ConvertedWithSweepsLeftOut };

    struct Step
    {
        // A refusal line, or the skipped line: the file is not converted.
        QString line;
        Result result = Failed;
        QString documentPath;
    };

    struct Recorded
    {
        dev_t device = 0;
        ino_t inode = 0;
        QString text;
    };


    Step plan(const FoundRecording &recording);
    QString documentPathFor(const FoundRecording &recording) const;
    QString refusal(const FoundRecording &recording, const QString &documentPath);
    bool upToDate(const FoundRecording &recording, const QString &documentPath) const;
    void prepareFolder(const QString &documentPath);
    // Runs in the worker: the file's lines and separator.
    Result handle(int index);
    // The line refusing recording index when its document is, by the file
    // system's answer, one written earlier in this run for another
    // recording (two names that differ only in case, on a file system that
    // ignores case; a folder link); empty otherwise.
    QString earlierDocumentInTheWay(int index) const;
    void noteDocument(int index, Result result);
    void count(Result result);
    void reportWorkerEnd(const WorkerEnd &end);

    const QVector<FoundRecording> &files;
    const RecordingSearch &search;
    BatchOptions options;
    QDateTime started;
    BatchTally tally;
    ProgressLine progress;
    WaveSurferConverter converter;
    QVector<Step> steps;
    // The recording each document of the run belongs to, by absolute path,
    // so that two spellings of one path are one document.
    QHash<QString, Recorded> documentsOfRun;
    // The recording whose document each file written so far in this run is,
    // by device and inode; known in the worker and here alike.
    QHash<QPair<quint64, quint64>, int> writtenDocuments;
    QSet<QString> preparedFolders;
};

// Prints a line on standard output, at once.
void printLine(const QString &line);

#endif // BATCHCONVERSION_H
