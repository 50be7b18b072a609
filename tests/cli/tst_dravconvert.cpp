// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocesses.h"
#include "dravoltdocument.h"
#include "dravoltreader.h"
#include "temporarydocuments.h"
#include "conversionworker.h"
#include "fileconverter.h"
#include "h5writer.h"
#include "recordingwriter.h"
#include "stimulationwriter.h"
#include "testfiles.h"
#include "wavesurferconverter.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// What a hostile recording changes in the plan it is written from, and then
// in the file written; both are given the test's folder.
using PlanChange = std::function<void(RecordingPlan &, const QString &folder)>;
using FileChange = std::function<void(H5Writer &, const QString &folder)>;
// Registering both function types lets QTest data columns hold them and QFETCH take them back out
// in hostileRecordingsNeitherHangNorLeak; without this the addColumn calls would not compile.
Q_DECLARE_METATYPE(PlanChange)
Q_DECLARE_METATYPE(FileChange)

namespace {

// One run of the tool as run() collects it: its exit code, its standard output as lines and its
// standard error as raw bytes.
struct Run
{
    // Stays -1 when the run timed out or did not exit normally, because run() returns before
    // setting it; tests that check exitCode >= 0 rely on this.
    int exitCode = -1;
    // Standard output split at each line break, with only the one empty entry after the final
    // break dropped, so a run that printed nothing gives an empty list.
    QStringList lines;
    QByteArray errors;
};

// Two sweeps of 50 samples per channel: the hostile rows below rebuild sweep datasets with the
// shape {2, 50}, and a fully converted file of it holds two sweeps.
RecordingPlan smallRecording(int channels = 2)
{
    RecordingPlan plan = generatedRecording(channels, 2, 50);
    return plan;
}

// Every regular file below folder and its bytes; links and other entries
// by what they are.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // Keyed by the absolute path the iterator yields, so comparing two snapshots catches any
    // added, removed or changed entry, including a link that now points elsewhere.
    QMap<QString, QByteArray> entries;
    // Hidden and System make dot files, FIFOs and broken links show up as well; without
    // FollowSymlinks the walk does not descend through a link to a folder.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The link test must come first: isDir and isFile follow links, so a link to a file would
        // otherwise be recorded by its target's bytes and a change of target would go unseen.
        if (info.isSymLink())
            entries[path] = "link to " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            entries[path] = "folder";
        else if (info.isFile())
            entries[path] = fileBytes(path);
        else
            entries[path] = "special";
    }
    // Two snapshots are equal only when both hold the same paths with the same bytes or the same
    // kind of entry.
    return entries;
}

// The document the conversion itself writes for plan, without the tool.
QByteArray referenceDocument(const RecordingPlan &plan)
{
    // The folder and the recording in it are deleted when this function returns, after the
    // document's bytes have been read.
    QTemporaryDir folder;
    const QString recording = folder.filePath(QStringLiteral("reference.h5"));
    // The recording is rebuilt from the plan, so a test that wrote the same plan elsewhere gets
    // the bytes its own document should have.
    writeRecording(recording, plan);
    WaveSurferConverter converter;
    // A converter made here, with none of its options set by this code, and called directly rather
    // than through the tool or the window.
    const ConversionResult result = converter.convert(recording);
    // A fixed text instead of empty bytes, so a failed reference conversion can never equal an
    // empty document written by the tool.
    return result.converted ? fileBytes(result.documentPath) : QByteArray("not converted");
}

// Path of a stored test recording; the folder comes from the build through DRAV_CLI_FIXTURES.
QString fixture(const QString &name)
{
    // The macro is a string literal, so "/" is joined to it at compile time before the name is
    // added.
    return QStringLiteral(DRAV_CLI_FIXTURES "/") + name;
}

// Whether a child of the process holds the file open, as the system's list
// of each child's open files names them.
bool childHasOpen(qint64 pid, const QString &path)
{
    // The links in /proc hold resolved absolute paths, so the wanted path is canonicalised the
    // same way to compare equal through links and relative parts.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    // Each entry childProcesses gives is used as the name of a /proc folder, one per child of the
    // given process.
    for (const QString &child : childProcesses(pid)) {
        // /proc/<pid>/fd holds one link per open descriptor, named by its number and pointing at
        // the opened file.
        const QDir handles(QStringLiteral("/proc/%1/fd").arg(child));
        for (const QString &handle : handles.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // The first descriptor that leads to the file answers; the remaining descriptors and
            // children are not looked at.
            if (QFile::symLinkTarget(handles.filePath(handle)) == wanted)
                return true;
        }
    }
    // Also false when no child is found, as happens before the worker has started or after it has
    // ended.
    return false;
}

// A process that leads a process group of its own, so that a signal can
// go to all of its processes and none of the test's.
class ProcessGroupLeader : public QProcess
{
protected:
    // Runs in the child after fork and before exec; setpgid(0, 0) makes the child's process id its
    // group id, so kill(-pid, ...) reaches it and every process it starts.
    void setupChildProcess() override
    {
#ifndef Q_OS_WIN
        ::setpgid(0, 0);
#endif
    }
};

} // namespace

// Runs the command-line tool as a child process and compares what it prints, writes and counts
// with what the converter window does in this process. init gives each test a fresh temporary
// folder and clears the shared settings store; cleanup unmounts anything mounted during the test.
// run() starts the tool with the store's location in its environment, waits with a timeout and
// returns a Run; the store helpers read and write the converted-files counter the tool and the
// window both keep.
class DravConvertTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once, then init before and cleanup after each test function, once
    // per data row for the data-driven ones.
    void initTestCase();
    void init();
    void cleanup();
    void convertsLikeTheWindow();
    void optionGivesTheWindowsDocument_data();
    void optionGivesTheWindowsDocument();
    void convertsFolderTreeAndReportsFailures();
    void refusesBadUsage_data();
    void refusesBadUsage();
    void reportsPathThatDoesNotExist();
    void pathTooLongToNameIsAFailure();
    void recordingWithoutDataFailsTheRun();
    void parallelRunsCountEveryFile();
    void libraryCrashFailsOnlyItsFile();
    void badInputOrStateNeitherStopsNorDestroys_data();
    void badInputOrStateNeitherStopsNorDestroys();
    void readOnlyArchiveConvertsIntoOutputFolder();
    void skipExistingConvertsOnlyWhatIsMissing();
    void staleTemporaryOfAKilledRunIsRemoved();
    void libraryReportsOnlyWhenVerbose_data();
    void libraryReportsOnlyWhenVerbose();
    void hostileRecordingsNeitherHangNorLeak_data();
    void hostileRecordingsNeitherHangNorLeak();
    void summaryCountsFilesWithSweepsLeftOut();
    void rangesGiveRowsOfTheFullDocument();
    void stopSignalEndsTheRunCleanly_data();
    void stopSignalEndsTheRunCleanly();
    void watchConvertsEachRecordingOnceComplete();

private:
    // The default timeout of 60 s bounds every run; the hostile-recording test passes 10 s
    // instead.
    Run run(const QStringList &arguments, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
            int timeout = 60000);
    // The converted-files counter as the store holds it, 0 when the key is absent.
    int storedCounter();

    void setStoredCounter(const QVariant &value);
    QString storePath() const;
    std::unique_ptr<QSettings> store() const;
    // True only when the copy is mounted and remounted read-only; false sends the caller to its
    // fallback.
    bool mountReadOnlyCopy(const QString &source, const QString &point);

    // Lives as long as the test object, so the store in it outlives each test; init clears its
    // contents instead of replacing it.
    QTemporaryDir settingsDirectory;
    // Replaced in every init; resetting deletes the previous test's folder with everything below
    // it.
    QScopedPointer<QTemporaryDir> directory;
    // Non-empty only while a file system mounted by mountReadOnlyCopy may still be mounted;
    // cleanup unmounts it and clears this.
    QString mountPoint;
};

#ifdef Q_OS_WIN
// The store is the registry there, which the runs share: the tests run in a
// throwaway Wine prefix.
const char windowsStore[] = "HKEY_CURRENT_USER\\Software\\Dravolt Scientific\\DravFileConverter";
#endif

// Must run before any FileConverter or store() is made, since both read the native user-scope
// settings this redirects.
void DravConvertTest::initTestCase()
{
    // The window in this process and the tool in its child share one store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDirectory.path());
}

void DravConvertTest::cleanup()
{
    // Unmounting here, even after a failed test, lets the next init delete the previous folder,
    // inside which the mount point lies.
    if (!mountPoint.isEmpty()) {
        QProcess::execute(QStringLiteral("umount"), {mountPoint});
        mountPoint.clear();
    }
}

void DravConvertTest::init()
{
    // QTemporaryDir removes itself when deleted, so the old folder goes here and the new one is
    // checked at once.
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
    // Removing the store's folder makes every test start with no counter, so storedCounter() reads
    // 0 until something converts.
    QDir(settingsDirectory.filePath("Dravolt Scientific")).removeRecursively();
#ifdef Q_OS_WIN
    QSettings(windowsStore, QSettings::NativeFormat).clear();
#endif
}

Run DravConvertTest::run(const QStringList &arguments, QProcessEnvironment environment, int timeout)
{
    // The tool finds its store through XDG_CONFIG_HOME, the same folder QSettings::setPath gave
    // this process, so both count into one file.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsDirectory.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(DRAV_CONVERT), arguments);
    Run result;
    // Crashing or being killed fails the same way as hanging; the returned Run keeps exitCode -1
    // and no output.
    if (!process.waitForFinished(timeout) || process.exitStatus() != QProcess::NormalExit) {
        // A run that hangs fails its test instead of holding up the others.
        process.kill();
        // Waiting after kill reaps the process before the QProcess object is destroyed.
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
#ifdef Q_OS_WIN
    // UTF-8 into a pipe, lines ended as text files are there, paths with
    // the system's separator: as elsewhere from here on.
    result.lines = QString::fromUtf8(process.readAllStandardOutput())
                       .remove(QLatin1Char('\r'))
                       .replace(QLatin1Char('\\'), QLatin1Char('/'))
                       .split(QLatin1Char('\n'));
#else
    // Decoded with the locale's encoding, the one the tool writes names in; a test that sets
    // LC_ALL for the child still decodes with this process's locale.
    result.lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
#endif
    // Output ending in a line break leaves one empty entry after split; "" alone becomes [""],
    // which this turns into the empty list refusesBadUsage expects.
    if (result.lines.last().isEmpty())
        result.lines.removeLast();
    // Standard error stays raw bytes, so tests compare it exactly or by prefix and suffix.
    result.errors = process.readAllStandardError();
#ifdef Q_OS_WIN
    result.errors.replace("\r\n", "\n").replace('\\', '/');
#endif
    return result;
}

QString DravConvertTest::storePath() const
{
    // The lock suffixes in badInputOrStateNeitherStopsNorDestroys are appended to this path,
    // putting the lock folders next to the store file.
    return settingsDirectory.filePath("Dravolt Scientific/DravFileConverter.conf");
}

std::unique_ptr<QSettings> DravConvertTest::store() const
{
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(windowsStore, QSettings::NativeFormat);
#else
    // Read in INI format from the explicit path, the same file the redirected native settings use
    // on this system.
    return std::make_unique<QSettings>(storePath(), QSettings::IniFormat);
#endif
}

int DravConvertTest::storedCounter()
{
    // toInt of the stored value; an absent key gives the default 0, as after init.
    return store()->value(QStringLiteral("numberOfFilesConverted"), 0).toInt();
}

void DravConvertTest::setStoredCounter(const QVariant &value)
{
    // The QSettings made by store() is destroyed at the end of this statement, which writes the
    // value to the store before the tool runs.
    store()->setValue(QStringLiteral("numberOfFilesConverted"), value);
}

void DravConvertTest::convertsLikeTheWindow()
{
    // Two copies in separate folders: each converter writes its document beside its own recording,
    // so both documents can be compared afterwards.
    const QString byWindow = directory->filePath("window/cell1.h5");
    const QString byTool = directory->filePath("tool/cell1.h5");
    QDir(directory->path()).mkpath("window");
    QDir(directory->path()).mkpath("tool");
    writeRecording(byWindow, smallRecording());
    writeRecording(byTool, smallRecording());

    // The window converts in the background; QTRY_VERIFY_WITH_TIMEOUT spins the event loop until
    // isConverting() turns false or 20 s pass.
    FileConverter window;
    window.openFileList({byWindow});
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 20000);

    // No display: the tool must not need one.
    QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
    // With these three variables removed the tool has no display to connect to, so any need for
    // one would show as a failed run.
    headless.remove(QStringLiteral("DISPLAY"));
    headless.remove(QStringLiteral("WAYLAND_DISPLAY"));
    headless.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const Run result = run({byTool}, headless);

    QCOMPARE(result.exitCode, 0);
    // The tool's standard output must be the window's log line for line, split the same way.
    QCOMPARE(result.lines, window.toPlainText().split(QLatin1Char('\n')));
    QCOMPARE(result.errors, QByteArray());
    const QByteArray document = fileBytes(directory->filePath("tool/cell1.dvlt"));
    QVERIFY(readDravolt(document).ok);
    // Byte-identical documents, after the tool's document was first shown to be readable on its
    // own.
    QCOMPARE(document, fileBytes(directory->filePath("window/cell1.dvlt")));
    // 2: one file converted by the window and one by the tool, both counted in the shared store.
    QCOMPARE(storedCounter(), 2);
}

// Each row names a tool option, the window action that has the same effect, the column titles
// expected for one sweep and the expected first two lines of the notes.
void DravConvertTest::optionGivesTheWindowsDocument_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("item");         // the window's File menu item
    QTest::addColumn<QStringList>("perSweep"); // the titles of a sweep's columns
    QTest::addColumn<QString>("notes");        // the notes' first two lines

    // The two analog channel titles every row starts with; rows that add columns append theirs
    // after these.
    const QStringList analog{"AI0 (mV)", "AI1 (pA)"};
    QTest::newRow("digital inputs") << "--digital"
                                    << "includeDigitalInputsAction" << analog + QStringList{"Trigger", "Camera"}
                                    << "WaveSurfer file";
    QTest::newRow("recording details") << "--details"
                                       << "includeRecordingDetailsAction" << analog
                                       << "WaveSurfer file\nSource: cell1.h5";
    QTest::newRow("stimulus") << "--stimulus"
                              << "includeStimulusAction" << analog + QStringList{"AO0 stimulus (V)"}
                              << "WaveSurfer file";
}

void DravConvertTest::optionGivesTheWindowsDocument()
{
    QFETCH(QString, option);
    QFETCH(QString, item);
    QFETCH(QStringList, perSweep);
    QFETCH(QString, notes);

    RecordingPlan plan = smallRecording();
    // Two digital inputs, so the digital row can check their titles; the other rows leave them out
    // of the document.
    plan.digitalChannels = {{QStringLiteral("Trigger"), true}, {QStringLiteral("Camera"), true}};
    QDir(directory->path()).mkpath("window");
    QDir(directory->path()).mkpath("tool");
    writeRecording(directory->filePath("window/cell1.h5"), plan);
    writeRecording(directory->filePath("tool/cell1.h5"), plan);
    // A pulse on AO0 for the whole sweep, there for every option.
    GeneratedStimulation stimulation;
    stimulation.rate = plan.sampleRate;
    stimulation.stimuli = {generatedSquarePulse("0", "1", "1")};
    stimulation.maps = {{1.0, {{QStringLiteral("AO0")}}}};
    appendStimulation(directory->filePath("window/cell1.h5"), stimulation);
    appendStimulation(directory->filePath("tool/cell1.h5"), stimulation);

    FileConverter window;
    QAction *action = window.findChild<QAction *>(item);
    QVERIFY(action);
    // The action must be found by object name first; a renamed action fails here rather than
    // leaving the option unset.
    action->setChecked(true);
    window.openFileList({directory->filePath("window/cell1.h5")});
    // A file keeps the options it was queued with.
    action->setChecked(false);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 20000);

    const Run result = run({option, directory->filePath("tool/cell1.h5")});
    QCOMPARE(result.exitCode, 0);
    const QByteArray document = fileBytes(directory->filePath("tool/cell1.dvlt"));
    const DravoltContents contents = readDravolt(document);
    QVERIFY(contents.ok);
    // One time column plus, per sweep, one column per title; with the two sweeps of the digital
    // row that is 1 + 2 × 4 = 9.
    QCOMPARE(contents.columns.size(), 1 + plan.sweeps.size() * perSweep.size());
    // Only the first sweep's titles are checked, starting after the time column at index 0.
    for (int c = 0; c < perSweep.size(); ++c)
        QCOMPARE(contents.columns[1 + c].title, perSweep[c]);
    // section with fields 0 to 1 gives the first two lines joined by a line break, as in the
    // recording details row.
    QCOMPARE(contents.notes.section(QLatin1Char('\n'), 0, 1), notes);
    QCOMPARE(document, fileBytes(directory->filePath("window/cell1.dvlt")));
}

void DravConvertTest::convertsFolderTreeAndReportsFailures()
{
    QDir root(directory->path());
    QVERIFY(root.mkpath("lab/day2"));
    writeRecording(directory->filePath("lab/day2/b.h5"), smallRecording());
    writeRecording(directory->filePath("lab/a.h5"), smallRecording());
    {
        // The scope closes both files before the tool runs; notes.txt stays empty and, not being
        // an .h5 file, gives no line at all.
        QFile broken(directory->filePath("lab/day2/a_broken.h5"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a recording");
        QFile other(directory->filePath("lab/notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
    }

    const Run result = run({directory->filePath("lab")});

    const QString brokenPath = directory->filePath("lab/day2/a_broken.h5");
    // 1 because one file failed, although the others converted.
    QCOMPARE(result.exitCode, 1);
    // a.h5 comes before the day2 folder and a_broken.h5 before b.h5; the broken file gets no
    // "Reading file" line but two error lines, one with its full path and one with its name.
    QCOMPARE(result.lines,
             QStringList({"Reading file: a.h5", "Successfully converted file to new Dravolt file", "------",
                          "Not a WaveSurfer file. Must be in HDF5 (*.h5) format: " + brokenPath,
                          "Not a WaveSurfer file. Must be in HDF5 (*.h5) format: a_broken.h5", "------",
                          "Reading file: b.h5", "Successfully converted file to new Dravolt file", "------"}));
    QVERIFY(readDravoltFile(directory->filePath("lab/a.dvlt")).ok);
    QVERIFY(readDravoltFile(directory->filePath("lab/day2/b.dvlt")).ok);
    QVERIFY(!QFile::exists(directory->filePath("lab/day2/a_broken.dvlt")));
    // 2: the broken file is not counted.
    QCOMPARE(storedCounter(), 2);
}

void DravConvertTest::refusesBadUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    // Every row must end with exit code 2, nothing on standard output and its message followed by
    // the usage text on standard error.
    QTest::newRow("no path") << QStringList() << QByteArray("drav-convert: no PATH given");
    QTest::newRow("unknown option") << QStringList{"--fast", "x.h5"}
                                    << QByteArray("drav-convert: unknown option --fast");
    const QByteArray sweepsForm = "drav-convert: --sweeps needs A-B, A-, -B or N (sweep numbers), not ";
    QTest::newRow("sweeps: not a number") << QStringList{"--sweeps", "two", "x.h5"} << sweepsForm + "'two'";
    QTest::newRow("sweeps: a dash alone") << QStringList{"--sweeps", "-", "x.h5"} << sweepsForm + "'-'";
    QTest::newRow("sweeps: three numbers") << QStringList{"--sweeps", "1-2-3", "x.h5"} << sweepsForm + "'1-2-3'";
    // A well-formed range that selects nothing is refused with its own message rather than the
    // form message.
    QTest::newRow("sweeps: first above last")
        << QStringList{"--sweeps", "7-2", "x.h5"}
        << QByteArray("drav-convert: --sweeps 7-2 selects no sweep: its first number is above its last");
    const QByteArray timeForm = "drav-convert: --time needs FROM-TO in seconds (0.3-0.7), not ";
    QTest::newRow("time: one number") << QStringList{"--time", "0.3", "x.h5"} << timeForm + "'0.3'";
    QTest::newRow("time: FROM not below TO") << QStringList{"--time", "0.7-0.7", "x.h5"}
                                             << QByteArray("drav-convert: --time 0.7-0.7: FROM must be less than TO");
    // The equals form keeps a value starting with a dash from being read as another option.
    QTest::newRow("time: negative")
        << QStringList{"--time=-1-2", "x.h5"}
        << QByteArray("drav-convert: --time -1-2: both times must be finite and not negative");
    QTest::newRow("time: not finite")
        << QStringList{"--time", "0-inf", "x.h5"}
        << QByteArray("drav-convert: --time 0-inf: both times must be finite and not negative");
    // DRAV_CONVERT is the tool's own executable, a file that surely exists; the string literals
    // join into the expected message at compile time.
    QTest::newRow("watch: a file") << QStringList{"--watch", DRAV_CONVERT}
                                   << QByteArray("drav-convert: --watch needs folders: " DRAV_CONVERT " is not one");
    QTest::newRow("settle without watch")
        << QStringList{"--settle", "2", "x.h5"} << QByteArray("drav-convert: --settle needs --watch");
    // The settle value is checked even though "." names a folder that exists.
    QTest::newRow("settle: not a number")
        << QStringList{"--watch", "--settle", "soon", "."}
        << QByteArray("drav-convert: --settle needs a number of seconds from 0 to 86400, not 'soon'");
}

void DravConvertTest::refusesBadUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const Run result = run(arguments);
    // 2 tells bad usage apart from 1, the exit code of a run in which files failed.
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.lines, QStringList());
    // The message text must come first, directly followed by the usage; on failure the whole of
    // standard error is shown.
    QVERIFY2(result.errors.startsWith(message + "\nUsage: drav-convert"), result.errors.constData());
}

void DravConvertTest::reportsPathThatDoesNotExist()
{
    const QString missing = directory->filePath("missing.h5");
    writeRecording(directory->filePath("present.h5"), smallRecording());
    // The missing path comes first, so the line checks show that its failure does not stop the
    // present file.
    const Run result = run({missing, directory->filePath("present.h5")});
    QCOMPARE(result.exitCode, 1);
    // The same text on every system.
    const QString reason = QStringLiteral("No such file or directory");
    // The missing file gets no "Reading file" line, only the error and a separator.
    QCOMPARE(result.lines,
             QStringList({"Error: the HDF5 library could not read missing.h5: " + reason, "------",
                          "Reading file: present.h5", "Successfully converted file to new Dravolt file", "------"}));
}

void DravConvertTest::pathTooLongToNameIsAFailure()
{
#ifdef Q_OS_WIN
    QSKIP("the current folder is limited to 260 characters on Windows: no tree too deep to name is made from within");
#endif
    // Folders nested deeper than a path can name (4,096 bytes), made one
    // level at a time from within, a recording at the bottom.
    const QString top = directory->filePath("deep");
    QVERIFY(QDir().mkdir(top));
    // Each level adds 250 bytes of name plus a separator; 18 levels make 18 × 251 = 4,518 bytes,
    // past the 4,096 a path can hold.
    const QString name(250, QLatin1Char('d'));
    const QString start = QDir::currentPath();
    const int levels = 18;
    // Working from within the current folder keeps each mkdir's argument a short relative name the
    // system accepts at any depth.
    QVERIFY(QDir::setCurrent(top));
    for (int level = 0; level < levels; ++level)
        QVERIFY(QDir().mkdir(name) && QDir::setCurrent(name));
    // A relative name, so the recording is written into the deepest folder without a full path
    // ever being named.
    writeRecording(QStringLiteral("bottom.h5"), smallRecording());
    QVERIFY(QDir::setCurrent(start));
    // Removal also goes down from within, deletes the recording, then climbs one level at a time
    // and removes each emptied folder; it also runs when a check below fails.
    const auto removeTree = qScopeGuard([&] {
        QDir::setCurrent(top);
        for (int level = 0; level < levels; ++level)
            QDir::setCurrent(name);
        QFile::remove(QStringLiteral("bottom.h5"));
        for (int level = 0; level < levels; ++level) {
            // The folder can only be removed after stepping out of it into its parent.
            QDir::setCurrent(QStringLiteral(".."));
            QDir().rmdir(name);
        }
        QDir::setCurrent(start);
    });
    // A readable recording at the top, to show the too-long path does not stop the rest of the
    // folder.
    writeRecording(directory->filePath("deep/present.h5"), smallRecording());

    const Run result = run({top});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines.size(), 5);
    // The error names a path beginning inside the first deep level, and ends with the system's own
    // text for this failure.
    QVERIFY2(result.lines[0].startsWith("Error: could not look at " + top + "/" + name + "/")
                 && result.lines[0].endsWith(": File name too long"),
             qPrintable(result.lines[0]));
    QCOMPARE(result.lines.mid(1), QStringList({"------", "Reading file: present.h5",
                                               "Successfully converted file to new Dravolt file", "------"}));
}

void DravConvertTest::recordingWithoutDataFailsTheRun()
{
    RecordingPlan plan = smallRecording();
    // A plan with its sweeps cleared, which the tool reads as a recording without data.
    plan.sweeps.clear();
    writeRecording(directory->filePath("empty.h5"), plan);
    const Run result = run({directory->filePath("empty.h5")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines, QStringList({"Reading file: empty.h5", "Error: no sweep with data in this file", "------"}));
    QVERIFY(!QFile::exists(directory->filePath("empty.dvlt")));
    // 0: a recording that gave no document is not counted.
    QCOMPARE(storedCounter(), 0);
}

void DravConvertTest::parallelRunsCountEveryFile()
{
    // Batch work runs several converters at once; none may lose another's count.
    const int filesPerRun = 12;
    // Three runs of 12 files each are started before any is waited for, so they convert and update
    // the counter at the same time.
    QList<QProcess *> processes;
    for (int run = 0; run < 3; ++run) {
        const QString folder = QStringLiteral("run%1").arg(run);
        QVERIFY(QDir(directory->path()).mkpath(folder));
        for (int i = 0; i < filesPerRun; ++i)
            writeRecording(directory->filePath(folder + QStringLiteral("/cell%1.h5").arg(i)), smallRecording());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The same setting run() adds, so all three runs share this test's store.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsDirectory.path());
    for (int run = 0; run < 3; ++run) {
        auto *process = new QProcess(this);
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(DRAV_CONVERT), {directory->filePath(QStringLiteral("run%1").arg(run))});
        processes << process;
    }
    // Each run must end within 60 s with exit code 0 before the counter is read.
    for (QProcess *process : qAsConst(processes)) {
        QVERIFY(process->waitForFinished(60000));
        QCOMPARE(process->exitCode(), 0);
    }
    qDeleteAll(processes);
    // 3 × 12 = 36: every file converted in every run is counted, none overwritten by another run's
    // update.
    QCOMPARE(storedCounter(), 3 * filesPerRun);
}

void DravConvertTest::libraryCrashFailsOnlyItsFile()
{
    // A generated recording (one channel, one sweep of ten samples) with one
    // byte of its root group's link storage changed (offset 1515, 0xff to
    // 0x98): the library crashes while it looks up "header".
    QVERIFY(QDir(directory->path()).mkpath("batch"));
    // Two and three channels, so the two good documents differ and each is compared with the
    // reference of its own plan.
    writeRecording(directory->filePath("batch/a_good.h5"), smallRecording(2));
    QVERIFY(QFile::copy(fixture("crashing_recording.h5"), directory->filePath("batch/b_crashing.h5")));
    writeRecording(directory->filePath("batch/c_good.h5"), smallRecording(3));

    const Run result = run({directory->filePath("batch")});

    QCOMPARE(result.exitCode, 1);
    // The crash is reported with the full path and crashName(), and the file after it still
    // converts.
    QCOMPARE(result.lines, QStringList({"Reading file: a_good.h5", "Successfully converted file to new Dravolt file",
                                        "------", "Reading file: b_crashing.h5",
                                        "Error: the conversion crashed while reading "
                                            + directory->filePath("batch/b_crashing.h5") + ": " + crashName(),
                                        "------", "Reading file: c_good.h5",
                                        "Successfully converted file to new Dravolt file", "------"}));
    // The crash is reported on standard output only; nothing goes to standard error without
    // --verbose.
    QCOMPARE(result.errors, QByteArray());
    QVERIFY(fileBytes(directory->filePath("batch/a_good.dvlt")) == referenceDocument(smallRecording(2)));
    QVERIFY(fileBytes(directory->filePath("batch/c_good.dvlt")) == referenceDocument(smallRecording(3)));
    // No document and no other entry is left for the crashing file, next to the two good
    // documents.
    QCOMPARE(QDir(directory->filePath("batch"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"a_good.dvlt", "a_good.h5", "b_crashing.h5", "c_good.dvlt", "c_good.h5"}));
    // 2: the crashed file is not counted.
    QCOMPARE(storedCounter(), 2);
}

void DravConvertTest::badInputOrStateNeitherStopsNorDestroys_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<int>("counter");
    // New entries, below the test's folder; everything else stays as it was.
    QTest::addColumn<QStringList>("written");

    const QString success = QStringLiteral("Successfully converted file to new Dravolt file");
    // "{dir}" in expected lines is replaced with the test's folder before comparing.
    QTest::newRow("document is a link to the recording")
        << "link to recording" << QStringList{"a.h5"}
        << QStringList{"Reading file: a.h5",
                       "Error: could not convert a.h5: the document path {dir}/a.dvlt leads to the recording itself",
                       "------"}
        << 1 << QByteArray() << 0 << QStringList();
    // With --skip-existing, a link to the recording still must not count as an existing document.
    QTest::newRow("document is a link to the recording, skipping existing ones")
        << "link to recording" << QStringList{"--skip-existing", "a.h5"}
        << QStringList{"Reading file: a.h5",
                       "Error: could not convert a.h5: the document path {dir}/a.dvlt leads to the recording itself",
                       "------"}
        << 1 << QByteArray() << 0 << QStringList();
    // The link is replaced by a regular document; other.bin, not listed as written, must keep its
    // bytes.
    QTest::newRow("document is a link elsewhere")
        << "link elsewhere" << QStringList{"a.h5"} << QStringList{"Reading file: a.h5", success, "------"} << 0
        << QByteArray() << 1 << QStringList{"a.dvlt"};
    // The FIFO gets no "Reading file" line: it is refused before it is opened, which would wait
    // for a writer; the 15 s limit in the test catches such a wait.
    QTest::newRow("FIFO named as a recording")
        << "fifo" << QStringList{"fifo.h5", "b.h5"}
        << QStringList{"Error: could not convert fifo.h5: not a regular file but a FIFO", "------",
                       "Reading file: b.h5", success, "------"}
        << 1 << QByteArray() << 1 << QStringList{"b.dvlt"};
    // tree/link.h5 is a link to a folder, found while walking tree; a.h5 beside it still converts.
    QTest::newRow("folder found as a recording")
        << "folder" << QStringList{"tree"}
        << QStringList{"Reading file: a.h5", success, "------",
                       "Error: could not convert link.h5: not a regular file but a folder", "------"}
        << 1 << QByteArray() << 1 << QStringList{"tree/a.dvlt"};
    // The name holds a byte not valid in UTF-8; the line shows the replacement character U+FFFD in
    // its place, and b.h5 in the same folder still converts.
    QTest::newRow("name not valid in the locale's encoding")
        << "latin-1 name" << QStringList{"names"}
        << QStringList{"Error: could not convert {dir}/names/Messung_K\uFFFDln.h5: its name is not valid in the "
                       "locale's encoding (UTF-8)",
                       "------", "Reading file: b.h5", success, "------"}
        << 1 << QByteArray() << 1 << QStringList{"names/b.dvlt"};
    // The conversion still succeeds with exit code 0; only standard error reports the counter,
    // which stays at 0.
    QTest::newRow("store's lock is a folder")
        << "store lock folder" << QStringList{"a.h5"} << QStringList{"Reading file: a.h5", success, "------"} << 0
        << QByteArray("drav-convert: the converted-files counter could not be written") << 0 << QStringList{"a.dvlt"};
    // Here the counter does reach 1, and standard error says it was updated without its lock.
    QTest::newRow("counter's lock is a folder")
        << "counter lock folder" << QStringList{"a.h5"} << QStringList{"Reading file: a.h5", success, "------"} << 0
        << QByteArray("drav-convert: the converted-files counter was updated without its lock") << 1
        << QStringList{"a.dvlt"};
    // Counter set to INT_MAX before the run must still read INT_MAX after one more conversion.
    QTest::newRow("saturated counter") << "saturated" << QStringList{"a.h5"}
                                       << QStringList{"Reading file: a.h5", success, "------"} << 0 << QByteArray()
                                       << INT_MAX << QStringList{"a.dvlt"};
    // Both recordings share a name and the output folder, so the second would overwrite the
    // first's document; it is refused and the first document stays.
    QTest::newRow("two recordings, one document")
        << "same document" << QStringList{"--output-dir", "out", "x/a.h5", "y/a.h5"}
        << QStringList{"Reading file: a.h5", success, "------",
                       "Error: could not convert {dir}/y/a.h5: its document {dir}/out/a.dvlt is already the "
                       "document of {dir}/x/a.h5 in this run",
                       "------"}
        << 1 << QByteArray() << 1 << QStringList{"out", "out/a.dvlt"};
    // A name cannot forge the lines that follow it.
    QTest::newRow("line breaks and an escape sequence in a name")
        << "forged name" << QStringList{"tree"}
        << QStringList{"Reading file: a\\n------\\nSuccessfully converted file to new Dravolt file\\n\\x1b[31mb.h5",
                       success, "------"}
        << 0 << QByteArray() << 1
        << QStringList{"tree/a\n------\nSuccessfully converted file to new Dravolt file\n\x1b[31mb.dvlt"};
    // Different paths, one file: the file system tells, as a file system
    // that ignores case would for day1/Cell.dvlt and day1/cell.dvlt.
    QTest::newRow("two recordings, one document through a folder link")
        << "documents through a link" << QStringList{"--output-dir", "out", "src"}
        << QStringList{"Reading file: a.h5", success, "------",
                       "Error: could not convert {dir}/src/y/a.h5: its document {dir}/out/y/a.dvlt is already the "
                       "document of {dir}/src/x/a.h5 in this run",
                       "------"}
        << 1 << QByteArray() << 1 << QStringList{"out/y/a.dvlt"};
}

void DravConvertTest::badInputOrStateNeitherStopsNorDestroys()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errors);
    QFETCH(int, counter);
    QFETCH(QStringList, written);
#ifdef Q_OS_WIN
    if (situation == "fifo")
        QSKIP("Windows has no FIFOs");
    if (situation.contains("link") || situation == "folder")
        QSKIP("symbolic links need a privilege on Windows");
    if (situation == "latin-1 name")
        QSKIP("Windows names are UTF-16: none is invalid");
    if (situation == "forged name")
        QSKIP("Windows names hold no line breaks");
    if (situation.endsWith("lock folder"))
        QSKIP("the settings store is the registry on Windows, without lock files");
#endif

    QDir base(directory->path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt can neither list nor remove a file of this name.
    QByteArray latin1;
    // The guard deletes that file at the end whatever happens, since QTemporaryDir cannot remove
    // it.
    const auto removeLatin1 = qScopeGuard([&] {
        if (!latin1.isEmpty())
            ::unlink(latin1.constData());
    });
    if (situation == "link to recording") {
        writeRecording(base.filePath("a.h5"), smallRecording());
        // The relative target "a.h5" resolves beside the link, so a.dvlt leads to the recording
        // itself.
        QVERIFY(QFile::link("a.h5", base.filePath("a.dvlt")));
    } else if (situation == "link elsewhere") {
        writeRecording(base.filePath("a.h5"), smallRecording());
        QFile other(base.filePath("other.bin"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("precious, not a document");
        other.close();
        QVERIFY(QFile::link("other.bin", base.filePath("a.dvlt")));
    } else if (situation == "fifo") {
#ifndef Q_OS_WIN
        QCOMPARE(::mkfifo(QFile::encodeName(base.filePath("fifo.h5")).constData(), 0644), 0);
#endif
        writeRecording(base.filePath("b.h5"), smallRecording());
    } else if (situation == "folder") {
        QVERIFY(base.mkpath("tree"));
        QVERIFY(base.mkpath("empty"));
        writeRecording(base.filePath("tree/a.h5"), smallRecording());
        QVERIFY(QFile::link("../empty", base.filePath("tree/link.h5")));
    } else if (situation == "latin-1 name") {
        // C.UTF-8 fixes the child's locale encoding to UTF-8, the encoding named in the expected
        // line, on any test machine.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        QVERIFY(base.mkpath("names"));
        writeRecording(base.filePath("names/b.h5"), smallRecording());
        writeRecording(base.filePath("names/latin1.h5"), smallRecording());
        latin1 = QFile::encodeName(base.filePath("names")) + "/Messung_K\xf6ln.h5";
        // Renamed through raw bytes, as QFile cannot make a name that does not decode.
        QCOMPARE(::rename(QFile::encodeName(base.filePath("names/latin1.h5")).constData(), latin1.constData()), 0);
    } else if (situation == "store lock folder" || situation == "counter lock folder") {
        writeRecording(base.filePath("a.h5"), smallRecording());
        // A folder where the lock file would be created, next to the store.
        const QString suffix = situation == "store lock folder" ? ".lock" : ".counter-lock";
        QVERIFY(QDir().mkpath(storePath() + suffix));
    } else if (situation == "saturated") {
        writeRecording(base.filePath("a.h5"), smallRecording());
        setStoredCounter(INT_MAX);
    } else if (situation == "forged name") {
        QVERIFY(base.mkpath("tree"));
        writeRecording(base.filePath("tree/a\n------\nSuccessfully converted file to new Dravolt file\n\x1b[31mb.h5"),
                       smallRecording());
    } else if (situation == "documents through a link") {
        QVERIFY(base.mkpath("src/x"));
        QVERIFY(base.mkpath("src/y"));
        QVERIFY(base.mkpath("out/y"));
        // The relative target "y" resolves within out, so out/x leads to out/y.
        QVERIFY(QFile::link("y", base.filePath("out/x")));
        writeRecording(base.filePath("src/x/a.h5"), smallRecording());
        writeRecording(base.filePath("src/y/a.h5"), smallRecording(3));
    } else if (situation == "same document") {
        QVERIFY(base.mkpath("x"));
        QVERIFY(base.mkpath("y"));
        writeRecording(base.filePath("x/a.h5"), smallRecording());
        writeRecording(base.filePath("y/a.h5"), smallRecording());
    }
    // Arguments not starting with "--" are made absolute within the test's folder, option values
    // such as "out" included.
    for (QString &argument : arguments) {
        if (!argument.startsWith("--"))
            argument = base.filePath(argument);
    }
    for (QString &line : lines)
        line.replace("{dir}", base.path());
    // Taken after setting up and before the run, so everything the run changes shows in the
    // comparison.
    const QMap<QString, QByteArray> before = snapshot(base.path());

    QElapsedTimer timer;
    timer.start();
    const Run result = run(arguments, environment);
    // 15 s, well under run()'s own 60 s timeout, for a situation that could block on a FIFO or a
    // lock.
    QVERIFY2(timer.elapsed() < 15000, "a bad input or state must not hold the run up");

    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.lines, lines);
    // An empty expected text means nothing at all on standard error; otherwise only its start is
    // compared.
    if (errors.isEmpty())
        QCOMPARE(result.errors, QByteArray());
    else
        QVERIFY2(result.errors.startsWith(errors), result.errors.constData());
    QCOMPARE(storedCounter(), counter);

    QMap<QString, QByteArray> after = snapshot(base.path());
    // Each expected new entry must exist, and a document must be a readable regular file rather
    // than a link; it is then dropped from the after map.
    for (const QString &entry : qAsConst(written)) {
        const QString path = base.filePath(entry);
        QVERIFY2(after.contains(path), qPrintable(path));
        if (path.endsWith(".dvlt")) {
            QVERIFY(!QFileInfo(path).isSymLink());
            QVERIFY(readDravoltFile(path).ok);
        }
        after.remove(path);
    }
    // The written entries are dropped from the before map too, so the remaining entries must match
    // byte for byte.
    QMap<QString, QByteArray> expected = before;
    for (const QString &entry : qAsConst(written))
        expected.remove(base.filePath(entry));
    QCOMPARE(after, expected);
    // access with F_OK checks that the undecodable-named recording was left in place.
    if (!latin1.isEmpty())
        QCOMPARE(::access(latin1.constData(), F_OK), 0);
}

bool DravConvertTest::mountReadOnlyCopy(const QString &source, const QString &point)
{
    // Root writes into folders without write permission; a read-only file
    // system stops everyone.
#ifdef Q_OS_WIN
    Q_UNUSED(source);
    Q_UNUSED(point);
    return false;
#else
    // Only root mounts; the 4 MB tmpfs is created at the mount point, and any failure returns
    // false before mountPoint is set.
    if (geteuid() != 0 || !QDir().mkpath(point)
        || QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=4m", "tmpfs", point}) != 0)
        return false;
    // Set right after mounting, so cleanup unmounts even when copying or the read-only remount
    // below fails.
    mountPoint = point;
    // "source/." copies the folder's contents, hidden entries included, with -a keeping their
    // attributes; then the mount is made read-only.
    return QProcess::execute(QStringLiteral("cp"), {"-a", source + "/.", point}) == 0
        && QProcess::execute(QStringLiteral("mount"), {"-o", "remount,ro", point}) == 0;
#endif
}

void DravConvertTest::readOnlyArchiveConvertsIntoOutputFolder()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has neither read-only mounts nor folder permissions that stop writing");
#endif
    QDir base(directory->path());
    QVERIFY(base.mkpath("source/day1/cell"));
    QVERIFY(base.mkpath("single"));
    writeRecording(base.filePath("source/a.h5"), smallRecording());
    writeRecording(base.filePath("source/day1/cell/b.h5"), smallRecording());
    writeRecording(base.filePath("single/c.h5"), smallRecording());

    QString archive = base.filePath("archive");
    QStringList madeReadOnly;
    // Fallback without root: the folder and everything below it lose owner write permission.
    if (!mountReadOnlyCopy(base.filePath("source"), archive)) {
        archive = base.filePath("source");
        // Every path is listed before any permission changes, and the folder itself is added
        // first.
        QDirIterator it(archive, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        madeReadOnly << archive;
        while (it.hasNext())
            madeReadOnly << it.next();
        for (const QString &path : qAsConst(madeReadOnly))
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    // Owner write is given back at the end, so QTemporaryDir can delete the tree.
    const auto writable = qScopeGuard([&] {
        for (const QString &path : qAsConst(madeReadOnly))
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    const QMap<QString, QByteArray> before = snapshot(archive);
    const QString out = base.filePath("out/docs");

    // One folder and one single file, both into out/docs, which does not exist before the run.
    const Run result = run({"--output-dir", out, archive, base.filePath("single/c.h5")});

    const QString success = QStringLiteral("Successfully converted file to new Dravolt file");
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.lines, QStringList({"Reading file: a.h5", success, "------", "Reading file: b.h5", success,
                                        "------", "Reading file: c.h5", success, "------"}));
    // Nothing in the archive changed, not even a temporary file left behind.
    QCOMPARE(snapshot(archive), before);
    // c.h5's own folder is writable, yet its document goes only into the output folder.
    QVERIFY(!QFile::exists(base.filePath("single/c.dvlt")));
    const QByteArray reference = referenceDocument(smallRecording());
    // b.dvlt keeps its place below the given folder; the single file's document goes to the top.
    // All three equal one reference, as the plans are the same.
    QCOMPARE(snapshot(base.filePath("out")), (QMap<QString, QByteArray>{{out, "folder"},
                                                                        {out + "/a.dvlt", reference},
                                                                        {out + "/c.dvlt", reference},
                                                                        {out + "/day1", "folder"},
                                                                        {out + "/day1/cell", "folder"},
                                                                        {out + "/day1/cell/b.dvlt", reference}}));
}

void DravConvertTest::skipExistingConvertsOnlyWhatIsMissing()
{
    QDir base(directory->path());
    QVERIFY(base.mkpath("lab/day2"));
    const QString lab = base.filePath("lab");
    for (const char *name : {"a.h5", "day2/b.h5", "day2/c.h5"})
        writeRecording(lab + "/" + name, smallRecording());
    const QString success = QStringLiteral("Successfully converted file to new Dravolt file");
    const QStringList converted{"Reading file: a.h5", success, "------", "Reading file: b.h5", success, "------",
                                "Reading file: c.h5", success, "------"};

    // The first run has no documents yet, so --skip-existing converts all three.
    const Run first = run({"--skip-existing", lab});
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.lines, converted);
    const QMap<QString, QByteArray> documents = snapshot(lab);

    // A retried job: nothing is left to do.
    const Run second = run({"--skip-existing", lab});
    QCOMPARE(second.exitCode, 0);
    // Skipped files are named by full path, each followed by a separator line.
    QCOMPARE(second.lines, QStringList({"Skipped (already converted): " + lab + "/a.h5", "------",
                                        "Skipped (already converted): " + lab + "/day2/b.h5", "------",
                                        "Skipped (already converted): " + lab + "/day2/c.h5", "------"}));
    QCOMPARE(second.errors, QByteArray());
    QCOMPARE(snapshot(lab), documents);
    // 3: skipped files add nothing to the counter.
    QCOMPARE(storedCounter(), 3);

    // A document gone missing, and a recording newer than its document.
    QVERIFY(QFile::remove(lab + "/day2/b.dvlt"));
    QFile newer(lab + "/day2/c.h5");
    QVERIFY(newer.open(QIODevice::ReadWrite));
    // c.h5 dated 60 s ahead, newer than its document.
    QVERIFY(newer.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    newer.close();
    const Run third = run({"--skip-existing", lab});
    QCOMPARE(third.exitCode, 0);
    // b converts because its document is gone, c because its recording is newer; 3 + 2 = 5.
    QCOMPARE(third.lines, QStringList({"Skipped (already converted): " + lab + "/a.h5", "------", "Reading file: b.h5",
                                       success, "------", "Reading file: c.h5", success, "------"}));
    QCOMPARE(storedCounter(), 5);

#ifdef Q_OS_UNIX
    // A link in a document's place, to a newer file, is no document: the
    // recording converts, replacing the link, and the file it led to stays.
    const QString elsewhere = base.filePath("newer.txt");
    QFile target(elsewhere);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("not a document");
    // The link's target dated 120 s ahead, newer than a.h5, so a date read through the link would
    // skip a.h5.
    QVERIFY(target.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
    target.close();
    QVERIFY(QFile::remove(lab + "/a.dvlt"));
    QVERIFY(QFile::link(elsewhere, lab + "/a.dvlt"));
    const Run fourth = run({"--skip-existing", lab});
    QCOMPARE(fourth.exitCode, 0);
    // (c.h5 is still dated in the future, newer than any document of today.)
    QCOMPARE(fourth.lines,
             QStringList({"Reading file: a.h5", success, "------", "Skipped (already converted): " + lab + "/day2/b.h5",
                          "------", "Reading file: c.h5", success, "------"}));
    // a.dvlt is again a regular document with the same bytes as the first run's.
    QCOMPARE(snapshot(lab).value(lab + "/a.dvlt"), documents.value(lab + "/a.dvlt"));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("not a document"));
#endif
}

void DravConvertTest::staleTemporaryOfAKilledRunIsRemoved()
{
    // A run killed on a file system without unnamed files left a temporary
    // document behind; one of a process that still runs is kept.
    QProcess gone;
#ifdef Q_OS_WIN
    // A process that exits at once, to get the id of a process no longer running.
    gone.start(QStringLiteral("cmd.exe"), {"/c", "exit"});
#else
    gone.start(QStringLiteral("true"), QStringList());
#endif
    QVERIFY(gone.waitForStarted());
    const qint64 gonePid = gone.processId();
    QVERIFY(gone.waitForFinished());

    QVERIFY(QDir(directory->path()).mkpath("lab"));
    writeRecording(directory->filePath("lab/a.h5"), smallRecording());
    // The temporary path the converter would use for a.dvlt from the finished process; it must be
    // removed by the run.
    const QString stale = TemporaryDocuments::pathFor(directory->filePath("lab/a.dvlt"), gonePid);
    // The same for b.dvlt from this test process, which runs throughout the tool's run, so that
    // one is kept.
    const QString running = TemporaryDocuments::pathFor(directory->filePath("lab/b.dvlt"),
                                                        QCoreApplication::applicationPid());
    for (const QString &path : {stale, running}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("half a document");
        // Both are dated an hour back, so their age cannot be what tells them apart.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    const Run result = run({directory->filePath("lab")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFile::exists(stale));
    QVERIFY(QFile::exists(running));
    QVERIFY(readDravoltFile(directory->filePath("lab/a.dvlt")).ok);
}

void DravConvertTest::libraryReportsOnlyWhenVerbose_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::newRow("quiet") << false;
    QTest::newRow("verbose") << true;
}

void DravConvertTest::libraryReportsOnlyWhenVerbose()
{
    QFETCH(bool, verbose);
    writeRecording(directory->filePath("present.h5"), smallRecording());
    // The missing path goes first, so the HDF5 library has something to report before the present
    // file converts.
    QStringList arguments{directory->filePath("missing.h5"), directory->filePath("present.h5")};
    if (verbose)
        arguments.prepend("--verbose");

    const Run result = run(arguments);

    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines.size(), 5);
    if (verbose) {
        // With --verbose the HDF5 library's own error output reaches standard error, and the run
        // ends with a summary line there.
        QVERIFY2(result.errors.contains("HDF5-DIAG"), result.errors.constData());
        QVERIFY2(result.errors.endsWith("drav-convert: 1 converted, 1 failed, 0 skipped\n"), result.errors.constData());
    } else {
        // Without it, neither the library's messages nor the summary appear.
        QCOMPARE(result.errors, QByteArray());
    }
}

void DravConvertTest::hostileRecordingsNeitherHangNorLeak_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<FileChange>("edit");
    QTest::addColumn<QStringList>("lines");
    // Sweeps in the document; 0: no document.
    QTest::addColumn<int>("sweeps");

    const QString reading = QStringLiteral("Reading file: a.h5");
    const QString success = QStringLiteral("Successfully converted file to new Dravolt file");
    const QString implausible = QStringLiteral("Error: implausible WaveSurfer header: ");
    const QString headerProblem = QStringLiteral("Error: problem reading WaveSurfer header");
    // The second line every refused sweep gives, after its reason.
    const auto sweepProblem = [](const QString &name) {
        return QStringLiteral("Error: problem reading WaveSurfer sweep named : ") + name;
    };
    // Builds an edit that unlinks the object at path and has make put another one in its place;
    // both are captured by value, as the edit runs later in the test.
    const auto replaced = [](const QString &path, const std::function<void(H5Writer &, const QString &)> &make) {
        return FileChange([=](H5Writer &w, const QString &folder) {
            w.h5File().unlink(path.toStdString());
            make(w, folder);
        });
    };
    const PlanChange none = [](RecordingPlan &, const QString &) {};
    const FileChange unchanged = [](H5Writer &, const QString &) {};
    // %1 names how the object is stored outside the file.
    const QString outside = QStringLiteral(" is stored outside the recording (%1), which is not read");

    // One sweep refused, the other converted.
    const auto refusedSweep = [&](const QString &sweep, const QString &reason) {
        return QStringList{reading, "Error: " + reason, sweepProblem(sweep), success};
    };

    // Sweep 1's samples declared as stored in a separate file, once a private file and once a
    // FIFO; the document keeps one sweep.
    for (const char *target : {"secret.bin", "fifo.h5"}) {
        QTest::addRow("external storage naming %s", target)
            << none
            << replaced("/sweep_0001/analogScans",
                        [=](H5Writer &w, const QString &folder) {
                            // 2 × 50, the shape of a sweep's samples in smallRecording.
                            w.declareExternalShorts("/sweep_0001/analogScans", {2, 50},
                                                    folder + "/" + QLatin1String(target));
                        })
            << refusedSweep("sweep_0001", "/sweep_0001/analogScans" + outside.arg("external file")) << 1;
    }
    QTest::newRow("external link to a FIFO as a sweep")
        << none
        << replaced("/sweep_0002",
                    [](H5Writer &w, const QString &folder) {
                        w.linkExternal("/sweep_0002", folder + "/fifo.h5", "/sweep_0002");
                    })
        << refusedSweep("sweep_0002", "/sweep_0002" + outside.arg("external link")) << 1;
    // Met only inside the library, which is told not to follow it: to us
    // the sweep is not there.
    QTest::newRow("soft link to an external link to a FIFO")
        << none
        << replaced("/sweep_0002",
                    [](H5Writer &w, const QString &folder) {
                        w.linkExternal("/elsewhere", folder + "/fifo.h5", "/sweep_0002");
                        H5Lcreate_soft("/elsewhere", w.h5File().getId(), "/sweep_0002", H5P_DEFAULT, H5P_DEFAULT);
                    })
        << QStringList{reading, "Error: sweep group not found - sweep_0002", sweepProblem("sweep_0002"), success} << 1;
    // Outside data in the header fails the whole file: no success line and no document.
    QTest::newRow("external link to a FIFO in the header")
        << none
        << replaced("/header/AIChannelScales",
                    [](H5Writer &w, const QString &folder) {
                        w.linkExternal("/header/AIChannelScales", folder + "/fifo.h5", "/scales");
                    })
        << QStringList{reading, "Error: could not convert a.h5: /header/AIChannelScales" + outside.arg("external link")}
        << 0;
    QTest::newRow("virtual dataset of a FIFO")
        << none
        << replaced("/sweep_0001/analogScans",
                    [](H5Writer &w, const QString &folder) {
                        w.declareVirtualShorts("/sweep_0001/analogScans", {2, 50}, folder + "/fifo.h5", "/samples");
                    })
        << refusedSweep("sweep_0001", "/sweep_0001/analogScans" + outside.arg("virtual dataset")) << 1;
    // Details are left out when they are stored outside the recording.
    QTest::newRow("a sweep's start time stored in a FIFO")
        << none
        << replaced("/sweep_0001/timestamp",
                    [](H5Writer &w, const QString &folder) {
                        w.declareExternalShorts("/sweep_0001/timestamp", {1, 1}, folder + "/fifo.h5");
                    })
        << QStringList{reading, success} << 2;
    // Tiny files that would ask for gigabytes.
    for (const hsize_t samples : {hsize_t(100000000), hsize_t(INT_MAX)}) {
        QTest::addRow("sweep of %llu samples declared, never written", static_cast<unsigned long long>(samples))
            << none
            << replaced("/sweep_0002/analogScans",
                        [=](H5Writer &w, const QString &) {
                            w.declareUnwritten("/sweep_0002/analogScans", H5::PredType::STD_I16LE, {2, samples});
                        })
            << refusedSweep("sweep_0002", QStringLiteral("sweep declares %1 samples per channel, more than the "
                                                         "file holds for it - sweep_0002/analogScans")
                                              .arg(samples))
            << 1;
    }
    // The expected lines name sweeps 3 to 22 only, 20 of the 100 extra names.
    QStringList names{reading};
    for (int sweep = 3; sweep < 23; ++sweep) {
        const QString name = QStringLiteral("sweep_%1").arg(sweep, 4, 10, QLatin1Char('0'));
        names << "Error: sweep data is another name (hard link) of sweep_0001/analogScans in this file - " + name
                     + "/analogScans"
              << sweepProblem(name);
    }
    // Sweeps 3 to 102 are hard links to sweep 1; 20 are reported one by one, then 100 − 20 = 80 as
    // a count, and sweeps 1 and 2 still convert.
    QTest::newRow("one sweep under 100 names") << none << FileChange([](H5Writer &w, const QString &) {
        for (int sweep = 3; sweep < 103; ++sweep)
            w.linkHard("/sweep_0001", QStringLiteral("/sweep_%1").arg(sweep, 4, 10, QLatin1Char('0')));
    }) << (names << "Error: 80 more sweeps were not converted" << success)
                                               << 2;
    // 2^30 = 1,073,741,824 bytes per text declared, refused by the 65,536-byte limit in the
    // expected message.
    QTest::newRow("1 GiB wide version text")
        << none
        << replaced("/header/VersionString",
                    [](H5Writer &w, const QString &) {
                        w.declareUnwritten("/header/VersionString", H5::StrType(H5::PredType::C_S1, size_t(1) << 30),
                                           {1});
                    })
        << QStringList{reading, implausible + "VersionString declares texts of 1073741824 bytes, more than 65536",
                       headerProblem}
        << 0;
    QStringList empty{reading};
    for (int sweep = 10000; sweep < 10020; ++sweep)
        empty << QStringLiteral("Error: dataSet not found - sweep_%1/analogScans").arg(sweep)
              << sweepProblem(QStringLiteral("sweep_%1").arg(sweep));
    // Groups 10000 to 10999 hold no data; the first 20 are reported singly, then 1,000 − 20 = 980,
    // and the two real sweeps convert.
    QTest::newRow("1,000 empty sweep groups") << none << FileChange([](H5Writer &w, const QString &) {
        for (int sweep = 10000; sweep < 11000; ++sweep)
            w.createGroup(QStringLiteral("/sweep_%1").arg(sweep));
    }) << (empty << "Error: 980 more sweeps were not converted" << success)
                                              << 2;

    // Values that would come out infinite.
    QTest::newRow("rate 5e-324")
        << PlanChange([](RecordingPlan &plan, const QString &) { plan.sampleRate = 5e-324; }) << unchanged
        << QStringList{reading,
                       implausible + "sample rate 5e-324 Hz in AcquisitionSampleRate gives a time step of inf s; it "
                                     "must be a finite number above 0",
                       headerProblem}
        << 0;
    QTest::newRow("scale 5e-324")
        << PlanChange([](RecordingPlan &plan, const QString &) {
               // Coefficients {0, 1} with a scale of 5e-324 give -inf for the lowest raw value
               // -32768, as the expected message states.
               plan.channels[0].coefficients = {0.0, 1.0};
               plan.channels[0].scale = 5e-324;
           })
        << unchanged
        << QStringList{reading,
                       implausible + "channel AI0 gives -inf for raw value -32768 with its scaling coefficients in "
                                     "AIScalingCoefficients and its scale 5e-324 in AIChannelScales; each value must "
                                     "be a finite number",
                       headerProblem}
        << 0;
    QTest::newRow("coefficients of 1e300")
        << PlanChange([](RecordingPlan &plan, const QString &) {
               // Three coefficients of 1e300 applied to raw -32768 exceed a double's range, which
               // ends near 1.8e308.
               plan.channels[1].coefficients = {1e300, 1e300, 1e300};
               plan.channels[1].scale = 1.0;
           })
        << unchanged
        << QStringList{reading,
                       implausible + "channel AI1 gives inf for raw value -32768 with its scaling coefficients in "
                                     "AIScalingCoefficients and its scale 1 in AIChannelScales; each value must be a "
                                     "finite number",
                       headerProblem}
        << 0;
}

void DravConvertTest::hostileRecordingsNeitherHangNorLeak()
{
    QFETCH(PlanChange, change);
    QFETCH(FileChange, edit);
    QFETCH(QStringList, lines);
    QFETCH(int, sweeps);

    const QString folder = directory->path();
    const QString recording = directory->filePath("a.h5");
    RecordingPlan plan = smallRecording();
    // The plan is changed before writing, the file edited after, so each row can spoil either
    // stage.
    change(plan, folder);
    writeRecording(recording, plan);
    {
        // The writer's scope closes the file before the tool opens it.
        H5Writer writer(recording, H5Writer::Mode::Append);
        edit(writer, folder);
    }
    // What the recording names: a private file and a FIFO that no one writes.
    QFile secret(directory->filePath("secret.bin"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write(QByteArray(200, 's'));
    secret.close();
#ifdef Q_OS_WIN
    // No FIFO there: an empty file in its place.
    QFile fifo(directory->filePath("fifo.h5"));
    QVERIFY(fifo.open(QIODevice::WriteOnly));
    fifo.close();
#else
    // No process ever writes to this FIFO, so a reader opening it would wait for good.
    QCOMPARE(::mkfifo(QFile::encodeName(directory->filePath("fifo.h5")).constData(), 0600), 0);
#endif

    // The recording's details read more of it, the same way.
    for (const QStringList &options : {QStringList(), QStringList{"--details"}}) {
        QElapsedTimer timer;
        timer.start();
        // A 10 s timeout: a hung run is killed and returns exitCode -1.
        const Run result = run(options + QStringList{recording}, QProcessEnvironment::systemEnvironment(), 10000);
        QVERIFY2(result.exitCode >= 0, "the run hung or crashed");
        QVERIFY2(timer.elapsed() < 10000, "a hostile recording must not hold the run up");

        // Each expected list lacks the closing separator, added here for both passes.
        QCOMPARE(result.lines, lines + QStringList{"------"});
        QCOMPARE(result.errors, QByteArray());
        QCOMPARE(result.exitCode, sweeps > 0 ? 0 : 1);
        // Only the document may be added; no temporary file is left, and the named file and FIFO
        // stay.
        const QStringList expectedEntries = sweeps > 0 ? QStringList{"a.dvlt", "a.h5", "fifo.h5", "secret.bin"}
                                                       : QStringList{"a.h5", "fifo.h5", "secret.bin"};
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 expectedEntries);
        if (sweeps > 0) {
            const DravoltContents document = readDravoltFile(directory->filePath("a.dvlt"));
            QVERIFY(document.ok);
            // One time column plus one per channel and sweep: 1 + 1 × 2 = 3 when one sweep was
            // refused.
            QCOMPARE(document.columns.size(), 1 + sweeps * plan.channels.size());
            // Removed so the second pass starts with the folder as the first did.
            QVERIFY(QFile::remove(directory->filePath("a.dvlt")));
        }
    }
}

void DravConvertTest::summaryCountsFilesWithSweepsLeftOut()
{
    QDir base(directory->path());
    QVERIFY(base.mkpath("lab"));
    writeRecording(base.filePath("lab/a.h5"), smallRecording());
    writeRecording(base.filePath("lab/b.h5"), smallRecording());
    {
        H5Writer writer(base.filePath("lab/b.h5"), H5Writer::Mode::Append);
        writer.h5File().unlink("/sweep_0002/analogScans");
        // b.h5's second sweep declared at 1,000 samples and never written, so b converts with that
        // sweep left out.
        writer.declareUnwritten("/sweep_0002/analogScans", H5::PredType::STD_I16LE, {2, 1000});
    }
    RecordingPlan withoutSweeps = smallRecording();
    withoutSweeps.sweeps.clear();
    // c.h5 has no sweeps and fails, as in recordingWithoutDataFailsTheRun.
    writeRecording(base.filePath("lab/c.h5"), withoutSweeps);

    const Run result = run({"--verbose", base.filePath("lab")});
    QCOMPARE(result.exitCode, 1);
    // Files with sweeps left out count among the converted ones, and the summary says how many.
    QVERIFY2(result.errors.endsWith("drav-convert: 2 converted (1 with sweeps left out), 1 failed, 0 skipped\n"),
             result.errors.constData());
    QCOMPARE(storedCounter(), 2);
}

void DravConvertTest::rangesGiveRowsOfTheFullDocument()
{
    // Ten sweeps of 1,000 samples; at 1,000 Hz each lasts one second.
    RecordingPlan plan = generatedRecording(2, 10, 1000);
    plan.sampleRate = 1000.0;
    const QString recording = directory->filePath("cell1.h5");
    writeRecording(recording, plan);
    // The reference keeps every sweep and sample, and the range run is compared with slices of it.
    const DravoltContents full = readDravolt(referenceDocument(plan));
    QVERIFY(full.ok);

    const Run result = run({"--details", "--sweeps", "2-7", "--time", "0.3-0.7", recording});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.lines,
             QStringList({"Reading file: cell1.h5", "Successfully converted file to new Dravolt file", "------"}));
    const DravoltContents document = readDravoltFile(directory->filePath("cell1.dvlt"));
    QVERIFY(document.ok);
    // Sweeps 2 to 7 are 6 sweeps of 2 channels, plus the time column: 13.
    QCOMPARE(document.columns.size(), 1 + 6 * 2);
    // 0.3 s to 0.7 s at 1,000 Hz is 400 samples, from index 300 on, the first dated 301 / 1000 s.
    QCOMPARE(document.columns[0].points, 400);
    QCOMPARE(document.columns[0].firstValue, 301.0 / 1000.0);
    // Sweep 2 starts at column 3 of the full document, after the time column and sweep 1's two; 2
    // + column maps column 1 to 3.
    for (int column = 1; column < document.columns.size(); ++column)
        QCOMPARE(document.columns[column].values, full.columns[2 + column].values.mid(300, 400));
    // The notes record the chosen ranges, with an en dash between the sweep numbers.
    QVERIFY(document.notes.contains(QStringLiteral("\nSweeps: 2\u20137\nTime: 0.3 s to 0.7 s\nSweep 2: ")));

    // A range can start with a dash, and a number hold one.
    QCOMPARE(run({"--sweeps", "-1", "--time=1e-3-2e-3", recording}).exitCode, 0);
    const DravoltContents first = readDravoltFile(directory->filePath("cell1.dvlt"));
    QCOMPARE(first.columns.size(), 3);
    QCOMPARE(first.columns[1].values, full.columns[1].values.mid(1, 1));
}

void DravConvertTest::stopSignalEndsTheRunCleanly_data()
{
    QTest::addColumn<int>("signal");
    // To the whole process group, worker included, as a terminal or a batch
    // scheduler sends it.
    QTest::addColumn<bool>("toGroup");
    // A signal to the tool alone; the "to the group" rows also reach its worker.
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
#ifndef Q_OS_WIN
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGINT to the group") << int(SIGINT) << true;
    QTest::newRow("SIGTERM to the group") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP to the group") << int(SIGHUP) << true;
#endif
}

void DravConvertTest::stopSignalEndsTheRunCleanly()
{
    QFETCH(int, signal);
    QFETCH(bool, toGroup);
#ifdef Q_OS_WIN
    QSKIP("Windows has no signals to send to another process");
#endif
    QDir base(directory->path());
    QVERIFY(base.mkpath("lab"));
    writeRecording(base.filePath("lab/a.h5"), smallRecording());
    RecordingPlan large = smallRecording();
    // One sweep of 16,000,000 samples makes b take long enough to be stopped while it converts.
    large.sweeps = generatedSweeps(1, 16000000);
    writeRecording(base.filePath("lab/b.h5"), large);
    writeRecording(base.filePath("lab/c.h5"), smallRecording());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsDirectory.path());
    // Group leader, so kill(-pid, ...) reaches the tool and its worker and not this test.
    ProcessGroupLeader process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(DRAV_CONVERT), {"--verbose", base.filePath("lab")});
    // Stopped while the worker converts b: b's first line alone may come
    // when b is done already, held behind the sync of a's folder.
    const auto writingB = [&process, &base] { return childHasOpen(process.processId(), base.filePath("lab/b.h5")); };
    QVERIFY(process.waitForStarted());
    QByteArray output;
    QElapsedTimer waiting;
    waiting.start();
    // Polls every 5 ms for up to 30 s, reading output along the way to show it if b is never
    // opened.
    while (!writingB() && waiting.elapsed() < 30000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(5);
        output += process.readAllStandardOutput();
    }
    QVERIFY2(writingB(), output.constData());

    QElapsedTimer stopping;
    stopping.start();
#ifndef Q_OS_WIN
    // A negative process id sends the signal to the whole group.
    QCOMPARE(::kill(toGroup ? -pid_t(process.processId()) : pid_t(process.processId()), signal), 0);
#else
    Q_UNUSED(toGroup)
#endif
    QVERIFY(process.waitForFinished(10000));
    // 1.5 s for a run in the middle of a large file.
    QVERIFY2(stopping.elapsed() < 1500, "the run must stop within a second");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Exit code 128 plus the signal's number, so SIGINT gives 130; the process exits normally
    // rather than being killed by the signal.
    QCOMPARE(process.exitCode(), 128 + signal);

    output += process.readAllStandardOutput();
    // Empty parts are dropped, so lines.last() below is the last printed line.
    const QStringList lines = QString::fromLocal8Bit(output).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.mid(0, 3).join('\n'),
             QStringLiteral("Reading file: a.h5\nSuccessfully converted file to new Dravolt file\n------"));
    // b is stopped, whether or not its first line came before.
    const QString afterA = lines.mid(3).join('\n');
    QVERIFY2(!afterA.contains("Successfully"), qPrintable(lines.join('\n')));
    QVERIFY2(afterA.contains(
                 QRegularExpression("^Stopped: .*b\\.h5 was not converted$", QRegularExpression::MultilineOption)),
             qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QStringLiteral("------"));
    // The document being written is gone, the older ones stay; what was
    // converted is counted and summed up.
    QCOMPARE(
        QDir(base.filePath("lab")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList({"a.dvlt", "a.h5", "b.h5", "c.h5"}));
    QCOMPARE(storedCounter(), 1);
    const QByteArray errors = process.readAllStandardError();
    // b, stopped, and c, never reached, both count as failed.
    QVERIFY2(errors.endsWith("drav-convert: 1 converted, 2 failed, 0 skipped\n"), errors.constData());
}

void DravConvertTest::watchConvertsEachRecordingOnceComplete()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no signals to send to another process");
#endif
    QDir lab(directory->filePath("lab"));
    QVERIFY(lab.mkpath("."));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsDirectory.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    // Watches the folder, converting a recording only after it has stayed unchanged for 1 s.
    process.start(QStringLiteral(DRAV_CONVERT), {"--watch", "--settle", "1", lab.path()});
    QVERIFY(process.waitForStarted());
    QByteArray output;
    // Waits up to 20 s for the text in all output so far; text that has already appeared matches
    // again, so later calls add what follows it.
    const auto printed = [&](const QByteArray &text) {
        QElapsedTimer waiting;
        waiting.start();
        while (!output.contains(text) && waiting.elapsed() < 20000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(50);
            output += process.readAllStandardOutput();
        }
        return output.contains(text);
    };
    QVERIFY2(printed("Watching " + QFile::encodeName(lab.path()) + " for new recordings (Ctrl+C to stop)\n"),
             output.constData());

    // Written in two halves, half a second apart: converted once, whole.
    const RecordingPlan first = smallRecording();
    writeRecording(directory->filePath("whole.h5"), first);
    const QByteArray bytes = fileBytes(directory->filePath("whole.h5"));
    // The first half, then a 500 ms pause under the 1 s settle time, then the rest: the tool must
    // convert once, from the whole file.
    QVERIFY(writeFile(lab.filePath("a.h5"), bytes.left(bytes.size() / 2)));
    QTest::qWait(500);
    {
        QFile file(lab.filePath("a.h5"));
        QVERIFY(file.open(QIODevice::Append));
        // The remaining bytes: size minus half of it, to cover an odd size.
        QVERIFY(file.write(bytes.mid(bytes.size() / 2)) == bytes.size() - bytes.size() / 2);
    }
    QVERIFY2(printed("Reading file: a.h5\nSuccessfully converted file to new Dravolt file\n------\n"),
             output.constData());
    QCOMPARE(fileBytes(lab.filePath("a.dvlt")), referenceDocument(first));

    // A second one renamed into place, one that never opens, and the first
    // one replaced by another recording.
    const RecordingPlan second = smallRecording(3);
    writeRecording(directory->filePath("b.h5"), second);
    // Renamed into place, so the recording appears whole at once.
    QVERIFY(QFile::rename(directory->filePath("b.h5"), lab.filePath("b.h5")));
    // 5,000 bytes that are not a recording.
    QVERIFY(writeFile(lab.filePath("bad.h5"), QByteArray(5000, 'x')));
    QVERIFY2(printed("Reading file: b.h5\nSuccessfully converted file to new Dravolt file\n------\n"),
             output.constData());
    // Waits for bad.h5's failure to be reported, followed by its separator.
    QVERIFY2(printed("bad.h5\n------\n"), output.constData());
    const RecordingPlan third = smallRecording(1);
    writeRecording(directory->filePath("a.h5"), third);
    // a.h5 is removed and a three-line-shorter plan renamed in, so the new file must be converted
    // again.
    QVERIFY(QFile::remove(lab.filePath("a.h5")));
    QVERIFY(QFile::rename(directory->filePath("a.h5"), lab.filePath("a.h5")));
    // The match asks for a's lines after bad.h5's, so it only holds once a.h5 has been read a
    // second time.
    QVERIFY2(printed("bad.h5\n------\nReading file: a.h5\nSuccessfully converted file to new Dravolt file\n------\n"),
             output.constData());
    QCOMPARE(fileBytes(lab.filePath("a.dvlt")), referenceDocument(third));
    QCOMPARE(fileBytes(lab.filePath("b.dvlt")), referenceDocument(second));
    // The counter counts as files convert.
    QCOMPARE(storedCounter(), 3);

#ifndef Q_OS_WIN
    // SIGINT stops the watch; exit code 128 + 2 = 130.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
#endif
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    output += process.readAllStandardOutput();
    // The broken one has its line once, after settling.
    QCOMPARE(output.count("bad.h5\n------\n"), 1);
    QCOMPARE(output.count("Reading file: a.h5"), 2);
    QCOMPARE(output.count("Reading file: b.h5"), 1);
    QCOMPARE(storedCounter(), 3);
    const QByteArray errors = process.readAllStandardError();
    // The summary sums up the whole watch: a twice and b once converted, bad.h5 failed.
    QVERIFY2(errors.endsWith("drav-convert: 3 converted, 1 failed, 0 skipped\n"), errors.constData());
}

// The window starts this program again as its conversion worker.
int main(int argc, char *argv[])
{
    // Checked before QApplication is made, so a worker started from this program runs without any
    // GUI application.
    if (ConversionWorker::isRequested(argc, argv))
        return ConversionWorker::run(argc, argv);
    QApplication application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    DravConvertTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dravconvert.moc"
