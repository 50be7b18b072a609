#include "dravoltreader.h"
#include "fileconverter.h"
#include "recordingwriter.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QStringList lines;
    QByteArray errors;
};

QByteArray contentsOf(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

RecordingPlan smallRecording()
{
    RecordingPlan plan;
    plan.channels = generatedChannels(2);
    plan.sweeps = generatedSweeps(2, 50);
    return plan;
}

} // namespace

class DravConvertTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void convertsLikeTheWindow();
    void convertsFolderTreeAndReportsFailures();
    void refusesBadUsage_data();
    void refusesBadUsage();
    void reportsPathThatDoesNotExist();
    void recordingWithoutDataFailsTheRun();
    void parallelRunsCountEveryFile();

private:
    Run run(const QStringList &arguments, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    int storedCounter();

    QTemporaryDir settingsDirectory;
    QScopedPointer<QTemporaryDir> directory;
};

void DravConvertTest::initTestCase()
{
    // The window in this process and the tool in its child share one store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDirectory.path());
}

void DravConvertTest::init()
{
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
    QDir(settingsDirectory.filePath("Dravolt Scientific")).removeRecursively();
}

Run DravConvertTest::run(const QStringList &arguments, QProcessEnvironment environment)
{
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsDirectory.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(DRAV_CONVERT), arguments);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (result.lines.last().isEmpty())
        result.lines.removeLast();
    result.errors = process.readAllStandardError();
    return result;
}

int DravConvertTest::storedCounter()
{
    QSettings store(settingsDirectory.filePath("Dravolt Scientific/DravFileConverter.conf"), QSettings::IniFormat);
    return store.value(QStringLiteral("numberOfFilesConverted"), 0).toInt();
}

void DravConvertTest::convertsLikeTheWindow()
{
    const QString byWindow = directory->filePath("window/cell1.h5");
    const QString byTool = directory->filePath("tool/cell1.h5");
    QDir(directory->path()).mkpath("window");
    QDir(directory->path()).mkpath("tool");
    writeRecording(byWindow, smallRecording());
    writeRecording(byTool, smallRecording());

    FileConverter window;
    window.openFileList({byWindow});

    // No display: the tool must not need one.
    QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
    headless.remove(QStringLiteral("DISPLAY"));
    headless.remove(QStringLiteral("WAYLAND_DISPLAY"));
    headless.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const Run result = run({byTool}, headless);

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.lines, window.toPlainText().split(QLatin1Char('\n')));
    QCOMPARE(result.errors, QByteArray());
    const QByteArray document = contentsOf(directory->filePath("tool/cell1.dvlt"));
    QVERIFY(readDravolt(document).ok);
    QCOMPARE(document, contentsOf(directory->filePath("window/cell1.dvlt")));
    QCOMPARE(storedCounter(), 2);
}

void DravConvertTest::convertsFolderTreeAndReportsFailures()
{
    QDir root(directory->path());
    QVERIFY(root.mkpath("lab/day2"));
    writeRecording(directory->filePath("lab/day2/b.h5"), smallRecording());
    writeRecording(directory->filePath("lab/a.h5"), smallRecording());
    {
        QFile broken(directory->filePath("lab/day2/a_broken.h5"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a recording");
        QFile other(directory->filePath("lab/notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
    }

    const Run result = run({directory->filePath("lab")});

    const QString brokenPath = directory->filePath("lab/day2/a_broken.h5");
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines,
             QStringList({"Reading file: a.h5", "Successfully converted file to new Dravolt file", "------",
                          "Not a WaveSurfer file. Must be in HDF5 (*.h5) format: " + brokenPath,
                          "Not a WaveSurfer file. Must be in HDF5 (*.h5) format: a_broken.h5", "------",
                          "Reading file: b.h5", "Successfully converted file to new Dravolt file", "------"}));
    QVERIFY(readDravoltFile(directory->filePath("lab/a.dvlt")).ok);
    QVERIFY(readDravoltFile(directory->filePath("lab/day2/b.dvlt")).ok);
    QVERIFY(!QFile::exists(directory->filePath("lab/day2/a_broken.dvlt")));
    QCOMPARE(storedCounter(), 2);
}

void DravConvertTest::refusesBadUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no path") << QStringList() << QByteArray("drav-convert: no PATH given");
    QTest::newRow("unknown option") << QStringList{"--fast", "x.h5"}
                                    << QByteArray("drav-convert: unknown option --fast");
}

void DravConvertTest::refusesBadUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.lines, QStringList());
    QVERIFY2(result.errors.startsWith(message + "\nUsage: drav-convert"), result.errors.constData());
}

void DravConvertTest::reportsPathThatDoesNotExist()
{
    const QString missing = directory->filePath("missing.h5");
    writeRecording(directory->filePath("present.h5"), smallRecording());
    const Run result = run({missing, directory->filePath("present.h5")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines,
             QStringList({"Error: the HDF5 library could not read missing.h5: No such file or directory", "------",
                          "Reading file: present.h5", "Successfully converted file to new Dravolt file",
                          "------"}));
}

void DravConvertTest::recordingWithoutDataFailsTheRun()
{
    RecordingPlan plan = smallRecording();
    plan.sweeps.clear();
    writeRecording(directory->filePath("empty.h5"), plan);
    const Run result = run({directory->filePath("empty.h5")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines, QStringList({"Reading file: empty.h5", "Error: no sweep with data in this file", "------"}));
    QVERIFY(!QFile::exists(directory->filePath("empty.dvlt")));
    QCOMPARE(storedCounter(), 0);
}

void DravConvertTest::parallelRunsCountEveryFile()
{
    // Batch work runs several converters at once; none may lose another's count.
    const int filesPerRun = 12;
    QList<QProcess *> processes;
    for (int run = 0; run < 3; ++run) {
        const QString folder = QStringLiteral("run%1").arg(run);
        QVERIFY(QDir(directory->path()).mkpath(folder));
        for (int i = 0; i < filesPerRun; ++i)
            writeRecording(directory->filePath(folder + QStringLiteral("/cell%1.h5").arg(i)), smallRecording());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsDirectory.path());
    for (int run = 0; run < 3; ++run) {
        auto *process = new QProcess(this);
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(DRAV_CONVERT), {directory->filePath(QStringLiteral("run%1").arg(run))});
        processes << process;
    }
    for (QProcess *process : qAsConst(processes)) {
        QVERIFY(process->waitForFinished(60000));
        QCOMPARE(process->exitCode(), 0);
    }
    qDeleteAll(processes);
    QCOMPARE(storedCounter(), 3 * filesPerRun);
}

QTEST_MAIN(DravConvertTest)
#include "tst_dravconvert.moc"
