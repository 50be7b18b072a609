// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionrun.h"

#include "progresstext.h"

ConversionRun::ConversionRun(const Engine &engine, QObject *parent)
    : QObject(parent)
    , engine(engine)
{
}

// Each lambda captures the engine by reference, so the engine must outlive this run; its signals
// are connected below so that its reports reach the same report methods a caller of the other
// constructor feeds by hand.
ConversionRun::ConversionRun(ConversionEngine &engine, QObject *parent)
    : ConversionRun(Engine{[&engine](const ConversionJob &job) { return engine.add(job); },
                           [&engine] { engine.requestStop(); }, [&engine] { engine.stop(); }},
                    parent)
{
    connect(&engine, &ConversionEngine::fileStarted, this, &ConversionRun::reportStarted);
    connect(&engine, &ConversionEngine::lineReported, this, &ConversionRun::reportLine);
    connect(&engine, &ConversionEngine::progressReported, this, &ConversionRun::reportProgress);
    connect(&engine, &ConversionEngine::convertedWithSweepsLeftOut, this, &ConversionRun::reportSweepsLeftOut);
    connect(&engine, &ConversionEngine::fileFailed, this, &ConversionRun::reportFailure);
    connect(&engine, &ConversionEngine::fileFinished, this, &ConversionRun::reportFinished);
    connect(&engine, &ConversionEngine::idle, this, &ConversionRun::reportIdle);
}

ConversionRun::~ConversionRun() = default;

void ConversionRun::setBackgroundPlanning(bool planInBackground)
{
    // Asking for the mode already in force does nothing; otherwise the old planning object is
    // deleted first, so there is never more than one.
    if (planInBackground == (background != nullptr))
        return;
    delete background;
    background = nullptr;
    if (!planInBackground)
        return;
    background = new BackgroundPlanning(this);
    background->setObjectName(QStringLiteral("backgroundPlanning"));
    // Planned entries come in batches; each is announced and added just as open() does when it
    // plans on this thread.
    connect(background, &BackgroundPlanning::planned, this, [this](const QVector<RunEntry> &entries) {
        for (const RunEntry &entry : entries) {
            emit entryPlanned(entry);
            add(entry);
        }
    });
    // Gives back the hold open() took before handing the request over.
    connect(background, &BackgroundPlanning::finished, this, &ConversionRun::release);
}

void ConversionRun::open(const RunRequest &request)
{
    // Read before holdOpen(), which starts a run and sets running.
    const bool newRun = !running;
    holdOpen();
    if (background) {
        background->plan(request, newRun);
        return;
    }
    // A new run gets a new planner, so an earlier run's documents do not refuse this run's
    // recordings, its folders are cleared of stale temporaries again, and its start time is now.
    if (newRun)
        planner = ConversionPlanner();
    planRun(planner, request, [this](const RunEntry &entry) {
        emit entryPlanned(entry);
        add(entry);
    });
    // If the request gave the engine nothing, the run can end here.
    release();
}

void ConversionRun::begin()
{
    running = true;
    stopped = false;
    engineBusy = false;
    runFiles.clear();
    fileOfItem.clear();
    numberedFiles = 0;
    nextToShow = 0;
    fileConverting = -1;
    percentShown = -1;
}

void ConversionRun::add(const RunEntry &entry)
{
    // With empty-folder lines off, such an entry neither starts a run nor becomes a file.
    if (entry.kind == RunEntry::Empty && !emptyFolderLines)
        return;
    if (!running)
        begin();
    File file;
    file.entry = entry;
    if (entry.kind == RunEntry::Empty) {
        // A notice: no file of the run.
    } else if (entry.kind == RunEntry::Unreadable || entry.planned.action == PlannedRecording::Refuse) {
        file.outcome = Outcome::Failed;
        file.failure = entry.planned.failure;
    } else if (entry.planned.action == PlannedRecording::Skip) {
        file.outcome = Outcome::Skipped;
    }
    // Only non-empty entries are numbered: entries Recording, Empty, Recording get numbers 1, 0
    // and 2, and the status counts "of 2".
    if (entry.kind != RunEntry::Empty)
        file.number = ++numberedFiles;
    const int index = runFiles.size();
    const bool convert = entry.kind == RunEntry::Recording && entry.planned.action == PlannedRecording::Convert;
    file.byEngine = convert;
    runFiles << file;
    if (convert) {
        ConversionJob job;
        job.recording = entry.recording;
        job.document = entry.planned.documentPath;
        job.name = entry.name;
        job.options = entry.options;
        // Set before endIfDone() below so the run cannot end while the engine holds the job; only
        // reportIdle() clears it.
        engineBusy = true;
        const int item = engine.add(job);
        // Through runFiles, since file is a copy already appended.
        runFiles[index].item = item;
        fileOfItem.insert(item, index);
    }
    // A refused or skipped file's line is shown at once unless an earlier engine file is still
    // waiting.
    showPlanned();
    endIfDone();
}

void ConversionRun::holdOpen()
{
    if (!running)
        begin();
    ++holds;
}

void ConversionRun::release()
{
    if (holds > 0)
        --holds;
    endIfDone();
}

void ConversionRun::requestStop()
{
    // A second request while stopping does nothing.
    if (!running || stopped)
        return;
    stopped = true;
    setStatus(tr("Stopping..."));
    if (background)
        background->cancel();
    if (engineBusy)
        engine.requestStop();
}

void ConversionRun::stop()
{
    // Unlike requestStop(), this goes on after a stop was requested, so the engine can still be
    // stopped at once; the status is left as it is.
    if (!running)
        return;
    stopped = true;
    if (background)
        background->cancel();
    if (engineBusy)
        engine.stop();
}

void ConversionRun::show(const ConversionLine &line, int file)
{
    emit lineAdded(line, file);
}

void ConversionRun::showPlanned()
{
    // The engine's files give their lines through reportLine(), so they are passed over here; the
    // first one still Waiting halts the loop, and the lines after it wait. With A being converted
    // and B refused, nothing shows until A finishes and reportFinished() calls this again.
    for (; nextToShow < runFiles.size(); ++nextToShow) {
        const File &file = runFiles[nextToShow];
        if (file.byEngine) {
            if (file.outcome == Outcome::Waiting)
                return;
            continue;
        }
        show(file.entry.planned.line, nextToShow);
        show(separatorLine(), nextToShow);
    }
}

void ConversionRun::reportStarted(int item)
{
    // An item not of this run gives -1: no fileStarted, and showProgress() shows nothing.
    fileConverting = fileOf(item);
    if (fileConverting >= 0)
        emit fileStarted(fileConverting);
    // Restarted for each file, so the one-second detail rhythm counts from that file's start.
    progressClock.start();
    detailShownAt = 0;
    showProgress(0);
}

void ConversionRun::reportLine(int item, const ConversionLine &line)
{
    const int index = fileOf(item);
    if (index >= 0 && (line.kind == LineKind::Warning || line.kind == LineKind::Failure))
        runFiles[index].warned = true;
    // A line whose item is not known is still shown, with file -1.
    show(line, index);
}

void ConversionRun::reportProgress(int item, qint64 done, qint64 total)
{
    fileConverting = fileOf(item);
    if (fileConverting >= 0)
        emit samplesWritten(fileConverting, done, total);
    // Integer division: 1 of 3 gives 33; a total of 0 gives 0.
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    // A long file's size written and time left move on every second.
    const qint64 elapsed = progressClock.isValid() ? progressClock.elapsed() : 0;
    // Redrawn when the percent moves, or after 1000 ms even without that: at 2500 ms after a
    // redraw at 1200 ms.
    if (percent != percentShown || elapsed - detailShownAt >= 1000) {
        detailShownAt = elapsed;
        showProgress(percent, progressDetail(done, total, elapsed));
    }
}

void ConversionRun::reportSweepsLeftOut(int item, int sweeps)
{
    const int index = fileOf(item);
    if (index < 0)
        return;
    runFiles[index].sweepsLeftOut = sweeps;
    // So a file converted with sweeps left out also counts among those with warnings.
    runFiles[index].warned = true;
}

void ConversionRun::reportFailure(int item, const QString &failure)
{
    const int index = fileOf(item);
    // Kept for summary(); the outcome itself comes with reportFinished().
    if (index >= 0)
        runFiles[index].failure = failure;
}

void ConversionRun::reportFinished(int item, ConversionEngine::Outcome outcome)
{
    const int index = fileOf(item);
    if (index < 0)
        return;
    switch (outcome) {
    case ConversionEngine::Converted:
        runFiles[index].outcome = Outcome::Converted;
        break;
    case ConversionEngine::Failed:
        runFiles[index].outcome = Outcome::Failed;
        break;
    // A file the stop kept from starting counts as stopped, like one stopped midway.
    case ConversionEngine::Stopped:
    case ConversionEngine::NotStarted:
        runFiles[index].outcome = Outcome::Stopped;
        break;
    }
    // The stop's lines for the files waiting end with one separator
    // together: the other files' lines come after it.
    if (outcome != ConversionEngine::NotStarted)
        showPlanned();
    emit fileEnded(index);
}

void ConversionRun::reportIdle()
{
    // Only this lets a run end, even once every file has an outcome.
    engineBusy = false;
    endIfDone();
}

void ConversionRun::showProgress(int percent, const QString &detail)
{
    // Recorded even when nothing is shown, so reportProgress() does not redraw the same percent.
    percentShown = percent;
    // "Stopping..." stays until the run has ended.
    if (stopped || fileConverting < 0)
        return;
    const File &file = runFiles[fileConverting];
    // For example "Converting file 2 of 5, 40%: name (detail)".
    QString text = tr("Converting file %1 of %2, %3%: %4")
                       .arg(QString::number(file.number), QString::number(numberedFiles), QString::number(percent),
                            printableLine(file.entry.name));
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + QLatin1Char(')');
    setStatus(text);
}

void ConversionRun::setStatus(const QString &text)
{
    status = text;
    emit statusChanged(status);
}

void ConversionRun::endIfDone()
{
    // Ends only when nothing holds the run open and the engine has gone idle since its last job.
    if (!running || holds > 0 || engineBusy)
        return;
    // Every line not yet given is given now, in the files' order.
    for (; nextToShow < runFiles.size(); ++nextToShow) {
        if (!runFiles[nextToShow].byEngine) {
            show(runFiles[nextToShow].entry.planned.line, nextToShow);
            show(separatorLine(), nextToShow);
        }
    }
    // Cleared before the status and ended() go out, so a handler sees the run ended and an entry
    // it adds starts a new run.
    running = false;
    fileConverting = -1;
    const Tally counted = tally();
    // For example "Done: 3 of 5 converted, 1 failed, 1 skipped".
    QString text = (stopped ? tr("Stopped: %1 of %2 converted") : tr("Done: %1 of %2 converted"))
                       .arg(counted.converted)
                       .arg(counted.files);
    if (counted.failed > 0)
        text += tr(", %1 failed").arg(counted.failed);
    if (counted.withWarnings > 0)
        text += tr(", %1 with warnings").arg(counted.withWarnings);
    if (counted.skipped > 0)
        text += tr(", %1 skipped").arg(counted.skipped);
    setStatus(text);
    emit ended();
}

ConversionRun::Tally ConversionRun::tally() const
{
    Tally counted;
    for (const File &file : runFiles) {
        // A folder without recordings is no file; an unreadable folder counts among the files but
        // not among the recordings.
        if (file.entry.kind == RunEntry::Empty)
            continue;
        ++counted.files;
        counted.recordings += file.entry.kind == RunEntry::Recording;
        switch (file.outcome) {
        case Outcome::Converted:
            ++counted.converted;
            // Warnings and sweeps left out are counted only for converted files.
            counted.withWarnings += file.warned;
            counted.withSweepsLeftOut += file.sweepsLeftOut > 0;
            break;
        case Outcome::Failed:
            ++counted.failed;
            break;
        case Outcome::Skipped:
            ++counted.skipped;
            break;
        case Outcome::Stopped:
            ++counted.stopped;
            break;
        case Outcome::Waiting:
            break;
        }
    }
    return counted;
}

QVector<RunLine> ConversionRun::summary() const
{
    QVector<RunLine> warned;
    QVector<RunLine> failures;
    for (int index = 0; index < runFiles.size(); ++index) {
        const File &file = runFiles[index];
        // Each file is listed once at most, under warnings if converted, under failures with its
        // failure text if failed.
        if (file.outcome == Outcome::Converted && file.warned)
            warned.append({{LineKind::Warning, QStringLiteral("  ") + file.entry.name}, index});
        else if (file.outcome == Outcome::Failed)
            failures.append({failureLineAsIs(QStringLiteral("  %1: %2").arg(file.entry.name, file.failure)), index});
    }
    const Tally counted = tally();
    // The converted, warnings and failed headings are always there, even at 0; skipped and stopped
    // only when there are some.
    QVector<RunLine> lines{{informationLine(QStringLiteral("Converted: %1").arg(counted.converted)), -1},
                           {informationLine(QStringLiteral("With warnings: %1").arg(warned.size())), -1}};
    lines << warned << RunLine{informationLine(QStringLiteral("Failed: %1").arg(failures.size())), -1} << failures;
    if (counted.skipped > 0)
        lines << RunLine{informationLine(QStringLiteral("Skipped: %1").arg(counted.skipped)), -1};
    if (counted.stopped > 0)
        lines << RunLine{informationLine(QStringLiteral("Stopped: %1").arg(counted.stopped)), -1};
    return lines;
}

QString ConversionRun::summaryLine(const Tally &counted)
{
    QString converted = QStringLiteral("%1 converted").arg(counted.converted);
    if (counted.withSweepsLeftOut > 0)
        converted += QStringLiteral(" (%1 with sweeps left out)").arg(counted.withSweepsLeftOut);
    // Stopped files join the failed: 2 failed and 1 stopped give "3 failed".
    return QStringLiteral("%1, %2 failed, %3 skipped")
        .arg(converted)
        .arg(counted.failed + counted.stopped)
        .arg(counted.skipped);
}
