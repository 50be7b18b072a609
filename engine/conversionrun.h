// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERSIONRUN_H
#define CONVERSIONRUN_H

#include "conversionengine.h"
#include "conversionjob.h"
#include "conversionlines.h"
#include "conversionplanner.h"
#include "runplanning.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class BackgroundPlanning;

// A line of a run with the file it belongs to (-1: none).
struct RunLine
{
    ConversionLine line;
    int file = -1;
};

// A run of conversions as both front ends show it: the entries planned (see
// RunEntry), in the order they were opened, and what the engine reports of
// those it converts. It gives, in order, every line of the run with its
// kind, each file's outcome, the tallies, the summary and the status text;
// the window and the tool only show them.
//
// The lines of a file the engine is not given (refused, skipped, a folder
// that could not be read) come in the files' order, after those of the
// engine's files before them. The engine's lines for the files a stop left
// waiting end with one separator together: the other files' lines come
// after it.
//
// A run starts with the first entry added while none goes, takes in what is
// added while it goes (a list opened meanwhile, a watched folder's new
// files), and ends once every file is finished and nothing holds it open.
class ConversionRun : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Waiting, Converted, Failed, Skipped, Stopped };

    struct File
    {
        RunEntry entry;
        Outcome outcome = Outcome::Waiting;
        // Given to the engine, under this item.
        bool byEngine = false;
        int item = 0;
        // Its number among the run's files, from 1.
        int number = 0;
        // A warning or a failure among its lines, or sweeps left out.
        bool warned = false;
        int sweepsLeftOut = 0;
        // Why it failed, as failureText gives it.
        QString failure;
    };

    struct Tally
    {
        // Recordings and folders that could not be read; a folder without
        // recordings is no file.
        int files = 0;
        int recordings = 0;
        int converted = 0;
        // Of the converted: those with warnings, and those with sweeps left out.
        int withWarnings = 0;
        int withSweepsLeftOut = 0;
        int failed = 0;
        int skipped = 0;
        int stopped = 0;
    };

    // What the run needs of a conversion engine: add() queues a recording
    // and returns its item; requestStop() and stop() as the engine's. The
    // engine's reports come back through the report functions below.
    struct Engine
    {
        std::function<int(const ConversionJob &job)> add;
        std::function<void()> requestStop;
        std::function<void()> stop;
    };

    explicit ConversionRun(const Engine &engine, QObject *parent = nullptr);
    // The conversion engine's reports connected.
    explicit ConversionRun(ConversionEngine &engine, QObject *parent = nullptr);
    ~ConversionRun() override;

    ConversionRun(const ConversionRun &) = delete;
    ConversionRun &operator=(const ConversionRun &) = delete;

    // Whether a folder without recordings has a line of the run (else the
    // front end tells of it in its own way, see entryPlanned).
    void setEmptyFolderLines(bool shown) { emptyFolderLines = shown; }
    // Requests are searched and planned in a thread of their own, their
    // entries added as they come; else open() plans before it returns.
    void setBackgroundPlanning(bool background);

    // Searches and plans the request's paths and adds what it finds.
    void open(const RunRequest &request);
    void add(const RunEntry &entry);
    // While held open, the run does not end, even with every file finished:
    // more are coming. Each hold is released once.
    void holdOpen();
    void release();

    // Ends the run: the search stops, the engine stops as asked (see
    // ConversionEngine::requestStop); the run ends once all is reported.
    void requestStop();
    // The same, returning once the engine has reported all.
    void stop();

    bool isRunning() const { return running; }
    bool isStopping() const { return running && stopped; }
    const QVector<File> &files() const { return runFiles; }
    Tally tally() const;
    // The block that ends a run of more than one file.
    QVector<RunLine> summary() const;
    // The tool's one line: "297 converted (3 with sweeps left out), 2
    // failed, 1 skipped", a stopped file counted as failed.
    QString summaryLine() const { return summaryLine(tally()); }
    static QString summaryLine(const Tally &counted);
    QString statusText() const { return status; }

    // The engine's reports, as ConversionEngine's signals give them.
    void reportStarted(int item);
    void reportLine(int item, const ConversionLine &line);
    void reportProgress(int item, qint64 done, qint64 total);
    void reportSweepsLeftOut(int item, int sweeps);
    void reportFailure(int item, const QString &failure);
    void reportFinished(int item, ConversionEngine::Outcome outcome);
    void reportIdle();

signals:
    // Each entry as it is planned, before it is added.
    void entryPlanned(const RunEntry &entry);
    // A line of the run; file is the run's file it belongs to, or -1.
    void lineAdded(const ConversionLine &line, int file);
    void fileStarted(int file);
    void samplesWritten(int file, qint64 done, qint64 total);
    // After the file's last line.
    void fileEnded(int file);
    void statusChanged(const QString &status);
    // The run has ended: every line is given, the status says how it ended.
    void ended();

private:
    void begin();
    int fileOf(int item) const { return fileOfItem.value(item, -1); }
    void show(const ConversionLine &line, int file);
    // Gives the lines of the files the engine is not given, up to the first
    // engine's file not finished.
    void showPlanned();
    // detail: what a long file adds (progressDetail).
    void showProgress(int percent, const QString &detail = QString());
    void setStatus(const QString &text);
    void endIfDone();

    Engine engine;
    bool emptyFolderLines = true;
    BackgroundPlanning *background = nullptr;
    ConversionPlanner planner;

    bool running = false;
    bool stopped = false;
    // Files given to the engine since it was last idle.
    bool engineBusy = false;
    int holds = 0;
    QVector<File> runFiles;
    QHash<int, int> fileOfItem;
    int numberedFiles = 0;
    // The first file whose lines are not all given yet.
    int nextToShow = 0;
    int fileConverting = -1;
    int percentShown = -1;
    QElapsedTimer progressClock;
    qint64 detailShownAt = 0;
    QString status;
};

#endif // CONVERSIONRUN_H
