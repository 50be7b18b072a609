#include "fileconverter.h"
#include "recordingwriter.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestFileConverter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstRunReadsCounterAsZero();
    void counterIsReadFromTheApplicationsStore();
    void windowHasTitle();
    void convertersOpenActionIsFirstInFileMenu();
    void openActionShowsTheOpenDialog();
    void digitalInputsItemTogglesAndPersists();
    void countsEachConvertedFileInTheStore();

private:
    QTemporaryDir storeDir;
};

void TestFileConverter::initTestCase()
{
    QVERIFY(storeDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
}

// Each test starts with an empty store and without the application's identity,
// so only the window's own construction can select the right store.
void TestFileConverter::init()
{
    QSettings store("Dravolt Scientific", "DravFileConverter");
    store.clear();
    store.sync();
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName("tst_fileconverter");
}

void TestFileConverter::firstRunReadsCounterAsZero()
{
    FileConverter window;
    QCOMPARE(window.filesConverted(), 0);
    QCOMPARE(QCoreApplication::organizationName(), QString("Dravolt Scientific"));
    QCOMPARE(QCoreApplication::applicationName(), QString("DravFileConverter"));
}

void TestFileConverter::counterIsReadFromTheApplicationsStore()
{
    {
        QSettings store("Dravolt Scientific", "DravFileConverter");
        store.setValue("numberOfFilesConverted", 7);
    }
    FileConverter window;
    QCOMPARE(window.filesConverted(), 7);
}

void TestFileConverter::windowHasTitle()
{
    FileConverter window;
    QCOMPARE(window.windowTitle(), QString("Drag acquired data files here to convert them to another format"));
}

void TestFileConverter::convertersOpenActionIsFirstInFileMenu()
{
    FileConverter window;
    auto *fileMenu = window.findChild<QMenu *>("fileMenu");
    QVERIFY(fileMenu);
    QVERIFY(!fileMenu->actions().isEmpty());
    QAction *first = fileMenu->actions().first();
    QCOMPARE(first->parent(), &window);
    QCOMPARE(first->text(), QString("C&onvert WaveSurfer Files..."));
    QCOMPARE(first->shortcuts(), QKeySequence::keyBindings(QKeySequence::Open));
    QCOMPARE(first->statusTip(), QString("Convert one or more WaveSurfer files to Dravolt format"));
    QVERIFY(first->isEnabled());
    // Only the converter's action was made: the base's default never exists.
    QCOMPARE(window.findChildren<QAction *>("openAction").size(), 1);
}

void TestFileConverter::openActionShowsTheOpenDialog()
{
    FileConverter window;
    auto *fileMenu = window.findChild<QMenu *>("fileMenu");
    QVERIFY(fileMenu);
    QString caption;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            poll.stop();
            caption = dialog->windowTitle();
            dialog->reject();
        }
    });
    poll.start();
    fileMenu->actions().first()->trigger();
    QCOMPARE(caption, QString("Select one or more files to open"));
    QVERIFY(window.document()->isEmpty());
}

void TestFileConverter::countsEachConvertedFileInTheStore()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString recording = directory.filePath("cell1.h5");
    RecordingPlan plan;
    plan.channels = generatedChannels(1);
    plan.sweeps = generatedSweeps(1, 10);
    writeRecording(recording, plan);
    const QString broken = directory.filePath("broken.h5");
    {
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a recording");
    }

    FileConverter window;
    QVERIFY(window.openFileList({recording, broken, recording}));
    QCOMPARE(window.filesConverted(), 2);
    QCOMPARE(QSettings("Dravolt Scientific", "DravFileConverter").value("numberOfFilesConverted").toInt(), 2);
    const QStringList lines = window.toPlainText().split('\n');
    QCOMPARE(lines.count("Successfully converted file to new Dravolt file"), 2);
    QCOMPARE(lines.count("------"), 3);
    QVERIFY(QFile::exists(directory.filePath("cell1.dvlt")));
}

void TestFileConverter::digitalInputsItemTogglesAndPersists()
{
    QSettings store("Dravolt Scientific", "DravFileConverter");
    {
        FileConverter window;
        auto *fileMenu = window.findChild<QMenu *>("fileMenu");
        QVERIFY(fileMenu);
        QAction *item = window.findChild<QAction *>("includeDigitalInputsAction");
        QVERIFY(item);
        QCOMPARE(item->text(), QString("Include Digital Inputs"));
        QVERIFY(item->isCheckable());
        QVERIFY(!item->isChecked());
        QCOMPARE(fileMenu->actions().indexOf(item), 1);
        item->trigger();
        store.sync();
        QCOMPARE(store.value("includeDigitalInputs").toBool(), true);
    }
    FileConverter window;
    QAction *item = window.findChild<QAction *>("includeDigitalInputsAction");
    QVERIFY(item->isChecked());
    item->trigger();
    store.sync();
    QCOMPARE(store.value("includeDigitalInputs").toBool(), false);
}

QTEST_MAIN(TestFileConverter)
#include "tst_fileconverter.moc"
