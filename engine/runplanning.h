// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RUNPLANNING_H
#define RUNPLANNING_H

#include "conversionjob.h"
#include "conversionplanner.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One entry of a run, settled before anything of it is converted: a
// recording (to convert, refused or skipped), a folder that could not be
// read, or a folder opened that holds no recording.
struct RunEntry
{
    enum Kind { Recording, Unreadable, Empty };
    Kind kind = Recording;
    // How the lines name it.
    QString name;
    // The recording's path as text; empty for a folder.
    QString recording;
    ConversionOptions options;
    // A folder's line and failure are planned as a refused recording's.
    PlannedRecording planned;
};

// How a run's lines name what is found.
enum class RunNaming {
    // By path: a recording named directly as given, one found in a folder
    // by the folder's path and the path below it (the tool's lines).
    Paths,
    // By the name of the file opened, or of the folder opened and the path
    // below it, so that files of one name in two subfolders stay apart;
    // folders in the system's own notation (the window's lines).
    BelowOpened,
};

// Files and folders opened together, with what they are converted with.
struct RunRequest
{
    QVector<QByteArray> paths;
    RunNaming naming = RunNaming::Paths;
    ConversionOptions options;
    // Empty: each document next to its recording.
    QString outputFolder;
    bool skipExisting = false;
};

// Searches the request's paths and plans each recording found with the
// planner, handing each entry over as it comes: in the order of the paths,
// within a folder in the order of the recordings' paths. Once stop is set,
// ends before the next entry.
void planRun(ConversionPlanner &planner, const RunRequest &request, const std::function<void(const RunEntry &)> &sink,
             const std::atomic<bool> *stop = nullptr);

// Plans requests in a thread of its own, one after another, so that a slow
// disk or a folder of many entries holds no event loop: the entries come to
// the caller's thread in the order planned, a few at a time.
class BackgroundPlanning : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundPlanning(QObject *parent = nullptr);
    // Ends the search going and waits for it.
    ~BackgroundPlanning() override;

    BackgroundPlanning(const BackgroundPlanning &) = delete;
    BackgroundPlanning &operator=(const BackgroundPlanning &) = delete;

    // Plans the request after those given before. A new run plans its
    // documents afresh (see ConversionPlanner).
    void plan(const RunRequest &request, bool newRun);
    // Ends the search going and drops the requests waiting: what they would
    // have found is not handed over. Each still ends with finished().
    void cancel();

    // For tests: called in the planning thread after each entry is handed
    // over, so that a test can hold the search where it is.
    void setTestHook(std::function<void(const RunEntry &)> hook);

signals:
    void planned(const QVector<RunEntry> &entries);
    // A request is planned, or cancelled.
    void finished();

private:
    struct Queued
    {
        RunRequest request;
        bool newRun = false;
        // Entries of a request cancelled after they were sent are dropped
        // where they arrive.
        quint64 generation = 0;
    };

    void work();
    void deliver(QVector<RunEntry> entries, quint64 requestGeneration, bool last);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Queued> queue;
    bool ending = false;
    std::atomic<bool> stopSearch{false};
    // Counted up by cancel(), read where entries arrive.
    quint64 generation = 0;
    std::function<void(const RunEntry &)> testHook;
    std::thread thread;
};

#endif // RUNPLANNING_H
