// SPDX-License-Identifier: GPL-3.0-or-later
// The run model on its own: planned entries and an engine's reports in,
// lines, outcomes, tallies, summary and status out.

#include "conversionrun.h"

#include <QtTest>

namespace {

// Entries in a short form: "convert NAME", "refuse NAME", "skip NAME",
// "unreadable FOLDER", "empty FOLDER".
RunEntry entryOf(const QString &shortForm)
{
    // The kind is the first word and the name is everything after the first space, so "unreadable
    // lab/locked" gives kind "unreadable" and name "lab/locked".
    const QString kind = shortForm.section(' ', 0, 0);
    const QString name = shortForm.section(' ', 1);
    RunEntry entry;
    entry.name = name;
    // Every entry starts with a recording path under "/data/"; the two folder kinds clear it below
    // because they stand for no single recording.
    entry.recording = "/data/" + name;
    if (kind == "convert") {
        // Only Convert entries get a document path, the recording's name with ".dvlt" appended,
        // for example "/data/a.h5.dvlt".
        entry.planned.action = PlannedRecording::Convert;
        entry.planned.documentPath = "/data/" + name + ".dvlt";
    } else if (kind == "refuse") {
        // A refused entry keeps RunEntry's default action and carries both the failure text and a
        // failure line built from it. The line appears in the run's lines and the text in the
        // summary's Failed list, for example "r.h5: could not convert r.h5: its name is not
        // valid".
        entry.planned.failure = failureText("could not convert " + name, "its name is not valid");
        entry.planned.line = failureLine(entry.planned.failure);
    } else if (kind == "skip") {
        entry.planned.action = PlannedRecording::Skip;
        // A skipped entry has an information line and no failure, and the run counts it under
        // Skipped.
        entry.planned.line = informationLine("Skipped (already converted): " + name);
    } else if (kind == "unreadable") {
        // An unreadable folder still counts as a failed file, as the "every outcome" tally shows
        // with "lab/locked" listed among the failures.
        entry.kind = RunEntry::Unreadable;
        entry.recording.clear();
        entry.planned.failure = failureText("could not read the folder " + name, "Permission denied");
        entry.planned.line = failureLine(entry.planned.failure);
    } else {
        entry.kind = RunEntry::Empty;
        entry.recording.clear();
        entry.planned.line = informationLine("No recordings (*.h5) in " + name);
    }
    return entry;
}

// What an engine reports, in a short form, for the item converting the
// n-th entry given to it (from 1): "start N", "line N TEXT", "warning N
// TEXT", "error N TEXT" (a failure line), "failure N REASON" (its line
// and its failure, ending the file), "left N SWEEPS",
// "converted N", "stopped N", "waiting N" (left waiting by a stop),
// "separator N", "idle", "stop" (asked for by the front end).
void report(ConversionRun &run, const QString &step)
{
    // The item comes from the second word, so "idle" and "stop" get item 0 from an empty string.
    // The text is everything from the third word on, so multi-word messages stay whole.
    const QStringList words = step.split(' ');
    const int item = words.value(1).toInt();
    const QString text = step.section(' ', 2);
    if (words[0] == "start") {
        run.reportStarted(item);
    } else if (words[0] == "line") {
        run.reportLine(item, informationLine(text));
    } else if (words[0] == "error") {
        run.reportLine(item, failureLine(text));
    } else if (words[0] == "warning") {
        run.reportLine(item, warningLine(text));
    } else if (words[0] == "failure") {
        run.reportLine(item, failureLine(text));
        run.reportLine(item, separatorLine());
        run.reportFailure(item, text);
        run.reportFinished(item, ConversionEngine::Failed);
    } else if (words[0] == "left") {
        run.reportSweepsLeftOut(item, text.toInt());
    } else if (words[0] == "converted") {
        run.reportLine(item, informationLine(convertedLine));
        run.reportLine(item, separatorLine());
        run.reportFinished(item, ConversionEngine::Converted);
    } else if (words[0] == "stopped") {
        run.reportLine(item, informationLine(QString("Stopped: %1 was not converted").arg(item)));
        run.reportLine(item, separatorLine());
        run.reportFinished(item, ConversionEngine::Stopped);
    } else if (words[0] == "waiting") {
        run.reportLine(item, informationLine(QString("Not converted (stopped): %1").arg(item)));
        run.reportFinished(item, ConversionEngine::NotStarted);
    } else if (words[0] == "separator") {
        run.reportLine(item, separatorLine());
    } else if (words[0] == "idle") {
        run.reportIdle();
    } else if (words[0] == "stop") {
        run.requestStop();
    } else {
        // QFAIL returns from this helper only, but the failure it records still fails the running
        // test.
        QFAIL(qPrintable("unknown step " + step));
    }
}

// A line as the table writes it: its kind's letter, a space and its text.
QString written(const ConversionLine &line)
{
    // The letter is picked by the kind's enum value used as an index into "iwfs". The expected
    // lines show information, warning, failure and separator lines written as i, w, f and s.
    const char *const kinds = "iwfs";
    return QString(QChar(kinds[int(line.kind)])) + ' ' + line.text;
}

} // namespace

class TestConversionRun : public QObject
{
    Q_OBJECT

private slots:
    void givesLinesOutcomesTalliesSummaryAndStatus_data();
    void givesLinesOutcomesTalliesSummaryAndStatus();
    void lateEntriesJoinTheRunGoing();
};

void TestConversionRun::givesLinesOutcomesTalliesSummaryAndStatus_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("lines");
    // files, recordings, converted, with warnings, with sweeps left out,
    // failed, skipped, stopped
    QTest::addColumn<QVector<int>>("tally");
    QTest::addColumn<QStringList>("summary");
    QTest::addColumn<QString>("summaryLine");
    QTest::addColumn<QString>("status");

    // The engine only sees the four convert entries, so a, b, c and d are items 1 to 4. The tally
    // counts 7 files from 8 entries and 6 recordings; failed 3 is lab/locked, r.h5 and c.h5. With
    // warnings 2 covers b.h5's warning and also d.h5, whose error line did not stop its
    // conversion.
    QTest::newRow("every outcome")
        << QStringList{"unreadable lab/locked", "convert a.h5", "convert b.h5", "refuse r.h5",
                       "convert c.h5",          "skip s.h5",    "convert d.h5", "empty lab/none"}
        << QStringList{"start 1",
                       "line 1 Reading file: a.h5",
                       "converted 1",
                       "start 2",
                       "line 2 Reading file: b.h5",
                       "warning 2 values are not calibrated",
                       "converted 2",
                       "start 3",
                       "line 3 Reading file: c.h5",
                       "failure 3 no sweep with data in this file",
                       "start 4",
                       "line 4 Reading file: d.h5",
                       "error 4 sweep 2 is damaged",
                       "left 4 1",
                       "converted 4",
                       "idle"}
        << QStringList{"f Error: could not read the folder lab/locked: Permission denied",
                       "s ------",
                       "i Reading file: a.h5",
                       "i " + QString(convertedLine),
                       "s ------",
                       "i Reading file: b.h5",
                       "w Warning: values are not calibrated",
                       "i " + QString(convertedLine),
                       "s ------",
                       "f Error: could not convert r.h5: its name is not valid",
                       "s ------",
                       "i Reading file: c.h5",
                       "f Error: no sweep with data in this file",
                       "s ------",
                       "i Skipped (already converted): s.h5",
                       "s ------",
                       "i Reading file: d.h5",
                       "f Error: sweep 2 is damaged",
                       "i " + QString(convertedLine),
                       "s ------",
                       "i No recordings (*.h5) in lab/none",
                       "s ------"}
        << QVector<int>{7, 6, 3, 2, 1, 3, 1, 0}
        << QStringList{"i Converted: 3",
                       "i With warnings: 2",
                       "w   b.h5",
                       "w   d.h5",
                       "i Failed: 3",
                       "f   lab/locked: could not read the folder lab/locked: Permission denied",
                       "f   r.h5: could not convert r.h5: its name is not valid",
                       "f   c.h5: no sweep with data in this file",
                       "i Skipped: 1"}
        << "3 converted (1 with sweeps left out), 3 failed, 1 skipped"
        << "Done: 3 of 7 converted, 3 failed, 2 with warnings, 1 skipped";

    // The stop's lines for the files left waiting end with one separator
    // together; the lines of the files planned between them come after.
    QTest::newRow("stopped") << QStringList{"convert a.h5", "convert b.h5", "skip s.h5", "convert c.h5", "refuse r.h5"}
                             << QStringList{"start 1",     "line 1 Reading file: a.h5",
                                            "converted 1", "start 2",
                                            "stop",        "stopped 2",
                                            "waiting 3",   "separator 3",
                                            "idle"}
                             << QStringList{"i Reading file: a.h5",
                                            "i " + QString(convertedLine),
                                            "s ------",
                                            "i Stopped: 2 was not converted",
                                            "s ------",
                                            "i Skipped (already converted): s.h5",
                                            "s ------",
                                            "i Not converted (stopped): 3",
                                            "s ------",
                                            "f Error: could not convert r.h5: its name is not valid",
                                            "s ------"}
                             << QVector<int>{5, 5, 1, 0, 0, 1, 1, 2}
                             << QStringList{"i Converted: 1", "i With warnings: 0",
                                            "i Failed: 1",    "f   r.h5: could not convert r.h5: its name is not valid",
                                            "i Skipped: 1",   "i Stopped: 2"}
                             << "1 converted, 3 failed, 1 skipped"
                             << "Stopped: 1 of 5 converted, 1 failed, 1 skipped";

    // With no convert entry the engine gets no job and no report, yet the run must still end once.
    // The status leaves out a zero failed count, while the summary line keeps "0 failed".
    QTest::newRow("nothing for the engine")
        << QStringList{"skip s.h5"} << QStringList{} << QStringList{"i Skipped (already converted): s.h5", "s ------"}
        << QVector<int>{1, 1, 0, 0, 0, 0, 1, 0}
        << QStringList{"i Converted: 0", "i With warnings: 0", "i Failed: 0", "i Skipped: 1"}
        << "0 converted, 0 failed, 1 skipped"
        << "Done: 0 of 1 converted, 1 skipped";
}

void TestConversionRun::givesLinesOutcomesTalliesSummaryAndStatus()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, lines);
    QFETCH(QVector<int>, tally);
    QFETCH(QStringList, summary);
    QFETCH(QString, summaryLine);
    QFETCH(QString, status);

    int items = 0;
    int stopsAsked = 0;
    // The first callable hands out item numbers 1, 2, 3 in the order jobs arrive, matching the N
    // in the report steps. The second counts stop requests, and the third does nothing.
    ConversionRun run(ConversionRun::Engine{[&items](const ConversionJob &) { return ++items; },
                                            [&stopsAsked] { ++stopsAsked; }, [] {}});
    QStringList given;
    // Lines are kept in written form so they compare directly with the expected "i …", "w …"
    // strings.
    connect(&run, &ConversionRun::lineAdded, [&given](const ConversionLine &line) { given << written(line); });
    QStringList statuses;
    connect(&run, &ConversionRun::statusChanged, [&statuses](const QString &text) { statuses << text; });
    int ended = 0;
    connect(&run, &ConversionRun::ended, [&ended] { ++ended; });

    // The run is held open while all entries are added and released before any report. After
    // release, an idle engine or an empty list of engine work ends the run; "nothing for the
    // engine" ends with no reports at all.
    run.holdOpen();
    for (const QString &entry : entries)
        run.add(entryOf(entry));
    run.release();
    for (const QString &step : reports)
        report(run, step);

    QCOMPARE(given, lines);
    QCOMPARE(ended, 1);
    QVERIFY(!run.isRunning());
    const ConversionRun::Tally counted = run.tally();
    // Fields are listed in the same order as the tally column's comment.
    QCOMPARE((QVector<int>{counted.files, counted.recordings, counted.converted, counted.withWarnings,
                           counted.withSweepsLeftOut, counted.failed, counted.skipped, counted.stopped}),
             tally);
    QStringList block;
    for (const RunLine &line : run.summary())
        block << written(line.line);
    QCOMPARE(block, summary);
    QCOMPARE(run.summaryLine(), summaryLine);
    QCOMPARE(run.statusText(), status);
    // The last status emitted must agree with the status the run reports when asked afterwards.
    QCOMPARE(statuses.last(), status);
    // A stop asked for by the front end reaches the engine exactly once; rows without "stop" must
    // never ask.
    QCOMPARE(stopsAsked, reports.contains("stop") ? 1 : 0);
    // The progress status uses the entry's position among all entries and the file count. In
    // "every outcome", a.h5 is the second entry of 7 files, so the status reads "Converting file 2
    // of 7, 0%: a.h5".
    if (reports.contains("start 1"))
        QVERIFY2(statuses.contains(QString("Converting file %1 of %2, 0%: a.h5")
                                       .arg(entries.indexOf("convert a.h5") + 1)
                                       .arg(counted.files)),
                 qPrintable(statuses.join('\n')));
}

// A run that goes on takes what comes meanwhile (a list opened, a watched
// folder's new file) into the same run; one held open does not end when
// its files are done.
void TestConversionRun::lateEntriesJoinTheRunGoing()
{
    int items = 0;
    ConversionRun run(ConversionRun::Engine{[&items](const ConversionJob &) { return ++items; }, [] {}, [] {}});
    int ended = 0;
    connect(&run, &ConversionRun::ended, [&ended] { ++ended; });

    // Held open, the run keeps running after its only file is converted and the engine goes idle.
    run.holdOpen();
    run.add(entryOf("convert a.h5"));
    report(run, "start 1");
    report(run, "converted 1");
    report(run, "idle");
    QVERIFY(run.isRunning());
    QCOMPARE(ended, 0);

    // An entry added while the run is still going joins it and becomes engine item 2.
    run.add(entryOf("convert b.h5"));
    report(run, "start 2");
    report(run, "converted 2");
    report(run, "idle");
    QCOMPARE(ended, 0);
    // Releasing a run whose engine is already idle ends it at once.
    run.release();
    QCOMPARE(ended, 1);
    QCOMPARE(run.tally().converted, 2);
    // With nothing failed or skipped, the status names only the converted count.
    QCOMPARE(run.statusText(), QString("Done: 2 of 2 converted"));

    // The next entry starts a new run.
    run.add(entryOf("skip s.h5"));
    // A run that is not held open and has no engine work ends as soon as it starts. That brings
    // `ended` to 2, and the new run's file list holds just this entry.
    QCOMPARE(ended, 2);
    QCOMPARE(run.files().size(), 1);
}

QTEST_GUILESS_MAIN(TestConversionRun)
#include "tst_conversionrun.moc"
