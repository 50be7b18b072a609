// SPDX-License-Identifier: GPL-3.0-or-later
#include "dravoltreader.h"
#include "realrecordings.h"
#include "testconverter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Converts the public WaveSurfer recordings and compares each document with
// values computed independently of this code.
class RealRecordingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void convertsRealRecording_data();
    void convertsRealRecording();
    void rebuildsStimulusItsLoopbackRecorded_data();
    void rebuildsStimulusItsLoopbackRecorded();

private:
    // Folder of the public recordings, read by every test.
    QString folder;
    // Lives as long as the test object, so the settings path stays valid for every test.
    QTemporaryDir settingsDirectory;
};

void RealRecordingsTest::initTestCase()
{
    REQUIRE_REAL_RECORDINGS(folder);
    // Points native-format user-scope QSettings at the temporary directory for this run.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDirectory.path());
}

void RealRecordingsTest::convertsRealRecording_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("extraLines");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<double>("sampleRate");
    QTest::addColumn<QVector<int>>("samples");
    // Values of sweep 1, three per channel in channel order: channel c's values sit at 3c to 3c +
    // 2.
    QTest::addColumn<QVector<double>>("firstValues"); // three per channel, sweep 1
    QTest::addColumn<int>("size");
    // Hex SHA-256 of the whole document; together with its size, it fixes every byte of the
    // output.
    QTest::addColumn<QByteArray>("sha256");
    // With the recording's details asked for: every line but the first.
    QTest::addColumn<QStringList>("details");

    const QStringList fiveChannels{"AI0", "AI2", "AI3", "AI5", "AI6"};
    // Builds the four detail lines shared by calibrated recordings from their version and
    // recording clock.
    const auto calibrated = [](const QString &version, const QString &clock) {
        return QStringList{"WaveSurfer version: " + version,
                           "Recorded: " + clock + " (clock of the recording computer, no time zone)",
                           "Sample rate: 20000 Hz", "Values: calibrated"};
    };
    // Expected only for the files that have no coefficients.
    const QString uncalibrated = QStringLiteral(
        "Warning: values are not calibrated: this file was recorded without scaling coefficients, so raw values "
        "are divided by the channel scales only");

    // One sweep of 2000 samples on five channels.
    QTest::newRow("coefficients added later")
        << "coefficients_added_later_0p913.h5" << QStringList() << fiveChannels << 20000.0 << QVector<int>{2000}
        << QVector<double>{23.0,    22.0,    23.0,    19566.0, 17223.0,  15168.0,  101596.0, 92352.0,
                           83888.0, 39636.0, 51360.0, 60126.0, 149520.0, 139188.0, 131243.0}
        << 81212 << QByteArray("b4ce669434fc23587f9d74bed288416f9236f8235c99e415d18b30a822902034")
        << calibrated("0.913", "2016-03-16 18:18:43.775")
               + QStringList{"Channel AI0 (V): scale 1, coefficients 0 1 0 0",
                             "Channel AI2 (V): scale 1, coefficients 0 3 0 0",
                             "Channel AI3 (V): scale 1, coefficients 0 4 0 0",
                             "Channel AI5 (V): scale 1, coefficients 0 6 0 0",
                             "Channel AI6 (V): scale 1, coefficients 0 7 0 0",
                             "Sweep 1: starts at 0.37581244009315257 s, 2000 samples"};
    // Two active channels and three sweeps of 28000 samples.
    QTest::newRow("inactive channel")
        << "inactive_channel_0p953.h5" << QStringList() << QStringList{"AI0", "AI2"} << 20000.0
        << QVector<int>{28000, 28000, 28000}
        << QVector<double>{-0.0010866988036203904, -0.0010866988036203904, -0.0014088139265371665,
                           0.022427704782054633,   0.018884438537043465,   0.016307517620754598}
        << 1345306 << QByteArray("bdcca771fd5065f382657e4925c0242b79596f339e3ea9b1088629ae8ac34c9b")
        << calibrated("0.953", "2017-10-02 13:49:23.641")
               + QStringList{
                   "Channel AI0 (V): scale 1, coefficients -0.008173231541081637 0.0003221151260172188 "
                   "-7.223047423780583e-14 3.942866188397603e-18",
                   "Channel AI2 (V): scale 1, coefficients -0.008173231541081637 0.0003221151260172188 "
                   "-7.223047423780583e-14 3.942866188397603e-18",
                   "Sweep 1: starts at 0.4947354183752892 s, 28000 samples",
                   "Sweep 2: starts at 2.0500597820344506 s, 28000 samples",
                   "Sweep 3: starts at 3.5843339066544897 s, 28000 samples"};
    // Same size as the "coefficients added later" row, but with other values and another digest.
    QTest::newRow("no coefficients")
        << "no_coefficients_0p913_0001.h5" << QStringList{uncalibrated} << fiveChannels << 20000.0 << QVector<int>{2000}
        << QVector<double>{23.0,    22.0,   23.0,   6522.0,  5741.0,  5056.0,  25399.0, 23088.0,
                           20972.0, 6606.0, 8560.0, 10021.0, 21360.0, 19884.0, 18749.0}
        << 81212 << QByteArray("53e99ab5b4c7aa775746b9cd691125afcc0e0348713193c8c4a2db5560902d7f")
        << QStringList{"WaveSurfer version: 0.913",
                       "Recorded: 2016-03-16 18:18:43.775 (clock of the recording computer, no time zone)",
                       "Sample rate: 20000 Hz",
                       "Values: not calibrated (no scaling coefficients)",
                       "Channel AI0 (V): scale 1",
                       "Channel AI2 (V): scale 1",
                       "Channel AI3 (V): scale 1",
                       "Channel AI5 (V): scale 1",
                       "Channel AI6 (V): scale 1",
                       "Sweep 1: starts at 0.37581244009315257 s, 2000 samples"};
    // The file stored the nominal 29997 Hz. The expected rate, 30003.000300030002 Hz, is 1e8 /
    // 3333, and the time step is checked against it.
    QTest::newRow("nominal rate")
        << "nominal_rate_0p912_0001.h5"
        << QStringList{uncalibrated, QStringLiteral("Sample rate corrected from 29997 Hz to 30003.0003 Hz "
                                                    "(WaveSurfer 0.912 stored the nominal rate)")}
        << QStringList{"AI0"} << 30003.000300030002 << QVector<int>{29997} << QVector<double>{21.0, 23.0, 21.0}
        << 240300 << QByteArray("17b7a326598a2d5c842709b9939345ce0ae790f925fb458c5323e18d51abbbb3")
        << QStringList{"WaveSurfer version: 0.912",
                       "Recorded: 2016-03-04 14:27:09.519 (clock of the recording computer, no time zone)",
                       "Sample rate: 30003.000300030002 Hz (recorded as 29997 Hz)",
                       "Values: not calibrated (no scaling coefficients)",
                       "Channel AI0 (V): scale 1",
                       "Sweep 1: starts at 0.26787973837774176 s, 29997 samples"};
    // A calibrated file at a rate that needs no correction, so there is no extra line.
    QTest::newRow("plain 0.933")
        << "ws_0p933_data_0001.h5" << QStringList() << QStringList{"AI0"} << 20000.0 << QVector<int>{20000}
        << QVector<double>{-0.00046376780523645425, -0.00013474248368315492, -0.00013474248368315492} << 160324
        << QByteArray("79a9a9bf07fb77d6226fbe6944d3b836de1b6eb1f7e019a2d20a411d499d70c8")
        << calibrated("0.933", "2017-10-10 15:30:41.078")
               + QStringList{
                   "Channel AI0 (V): scale 1, coefficients -0.0021088944157795775 0.00032902532257139683 "
                   "-9.255462596882912e-14 3.696640872447539e-20",
                   "Sweep 1: starts at 0.7167688130085028 s, 20000 samples"};
}

void RealRecordingsTest::convertsRealRecording()
{
    QFETCH(QString, file);
    QFETCH(QStringList, extraLines);
    QFETCH(QStringList, channels);
    QFETCH(double, sampleRate);
    QFETCH(QVector<int>, samples);
    QFETCH(QVector<double>, firstValues);
    QFETCH(int, size);
    QFETCH(QByteArray, sha256);
    QFETCH(QStringList, details);

    // The document is written next to its recording, so convert a copy.
    QTemporaryDir directory;
    // The copy lives in a temporary directory, so the document written beside it is removed along
    // with it.
    const QString input = directory.filePath(file);
    QVERIFY(QFile::copy(QDir(folder).filePath(file), input));
    TestConverter converter;
    QVERIFY(converter.convertFile(input));
    // The only messages are the file name, the row's warnings, then the success line.
    QCOMPARE(converter.lines, QStringList{"Reading file: " + file} + extraLines
                                  + QStringList{"Successfully converted file to new Dravolt file"});

    QFile output(WaveSurferConverter::outputPath(input));
    QVERIFY(output.open(QIODevice::ReadOnly));
    const QByteArray bytes = output.readAll();
    // Parses the bytes already read, so the same bytes are later counted and hashed.
    const DravoltContents document = readDravolt(bytes);
    QVERIFY(document.ok);
    QCOMPARE(document.columns[0].increment, 1.0 / sampleRate);
    // One time column, plus one column per channel for each sweep.
    QCOMPARE(document.columns.size(), 1 + channels.size() * samples.size());
    for (int c = 0; c < channels.size(); ++c) {
        QCOMPARE(document.groups[c].name, channels[c]);
        QCOMPARE(document.groups[c].units, QStringLiteral("V"));
        const DravoltColumn &column = document.columns[1 + c];
        QCOMPARE(column.title, channels[c] + QStringLiteral(" (V)"));
        // Columns 1 to the channel count hold sweep 1; only their first three values are compared.
        QCOMPARE(column.values.mid(0, 3), firstValues.mid(3 * c, 3));
    }
    // The first channel's column of each sweep carries that sweep's sample count.
    for (int s = 0; s < samples.size(); ++s)
        QCOMPARE(document.columns[1 + s * channels.size()].points, samples[s]);
    // Size and digest are checked after the readable checks, so those fail first with clearer
    // messages.
    QCOMPARE(bytes.size(), size);
    QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), sha256);

    // The recording read where it lies; only the notes differ.
    ConversionOptions options;
    options.includeRecordingDetails = true;
    WaveSurferConverter detailed(options);
    // Reads the original where it lies and writes to an explicit path, so the copy's document is
    // left untouched.
    const ConversionResult result = detailed.convert(QDir(folder).filePath(file), directory.filePath("details.dvlt"));
    // Asking for details must not change the messages.
    QCOMPARE(result.lines, converter.lines);
    QFile detailedOutput(result.documentPath);
    QVERIFY(detailedOutput.open(QIODevice::ReadOnly));
    const QByteArray detailedBytes = detailedOutput.readAll();
    // The notes start with the fixed heading and the source file's name, then the row's detail
    // lines.
    QCOMPARE(readDravolt(detailedBytes).notes.split(QLatin1Char('\n')),
             QStringList({"WaveSurfer file", "Source: " + file}) + details);
    // With the notes put back to the plain heading, the detailed document must equal the first one
    // byte for byte, so details change nothing but the notes.
    QCOMPARE(withNotes(detailedBytes, QStringLiteral("WaveSurfer file")), bytes);
}

void RealRecordingsTest::rebuildsStimulusItsLoopbackRecorded_data()
{
    QTest::addColumn<QString>("file");
    // Input columns per sweep; the stimulus columns follow them.
    QTest::addColumn<int>("inputs");
    QTest::addColumn<QStringList>("titles");
    // Of each sweep's first stimulus column: first and last sample at 5 V;
    // -1 for none.
    QTest::addColumn<int>("onFrom");
    QTest::addColumn<int>("onTo");
    // The input wired back from that output, with its lag in samples and
    // the residual's bounds (rms, largest); -1: none recorded in volts.
    QTest::addColumn<int>("loopback");
    QTest::addColumn<int>("lag");
    QTest::addColumn<double>("rms");
    QTest::addColumn<double>("largest");

    // At 20 kHz the pulse holds 5 V over samples 5000 to 14999, which is 10000 samples.
    QTest::newRow("0.933") << "ws_0p933_data_0001.h5" << 1 << QStringList{"AO0 stimulus (V)"} << 5000 << 14999 << 0 << 1
                           << 0.5e-3 << 1.5e-3;
    // Two stimulus columns; the second belongs to the unbound output and must be zero throughout.
    QTest::newRow("0.953, an output unbound")
        << "inactive_channel_0p953.h5" << 2 << QStringList{"AO0 stimulus (V)", "AO1 stimulus (V)"} << 5000 << 14999 << 0
        << 1 << 1.4e-3 << 2.6e-3;
    // The output divisor was rounded, the input's floored.
    QTest::newRow("0.912 nominal rate") << "nominal_rate_0p912_0001.h5" << 1 << QStringList{"AO0 stimulus (V)"} << 7502
                                        << 22504 << -1 << 0 << 0.0 << 0.0;
    // The pulse would start after the sweep's end.
    QTest::newRow("0.913 without coefficients")
        << "no_coefficients_0p913_0001.h5" << 5 << QStringList{"AO0 stimulus (V)"} << -1 << -1 << -1 << 0 << 0.0 << 0.0;
    // As in the row above, onFrom and onTo at -1 expect every stimulus sample to be zero.
    QTest::newRow("0.913 coefficients added later")
        << "coefficients_added_later_0p913.h5" << 5 << QStringList{"AO0 stimulus (V)"} << -1 << -1 << -1 << 0 << 0.0
        << 0.0;
}

void RealRecordingsTest::rebuildsStimulusItsLoopbackRecorded()
{
    QFETCH(QString, file);
    QFETCH(int, inputs);
    QFETCH(QStringList, titles);
    QFETCH(int, onFrom);
    QFETCH(int, onTo);
    QFETCH(int, loopback);
    QFETCH(int, lag);
    QFETCH(double, rms);
    QFETCH(double, largest);

    QTemporaryDir directory;
    const QString path = QDir(folder).filePath(file);
    // The plain conversion supplies the expected messages.
    const ConversionResult plain = WaveSurferConverter().convert(path, directory.filePath("plain.dvlt"));
    ConversionOptions options;
    options.includeStimulus = true;
    // Asking for the stimulus must add no messages.
    const ConversionResult result = WaveSurferConverter(options).convert(path, directory.filePath("stimulus.dvlt"));
    QVERIFY(result.converted);
    QCOMPARE(result.lines, plain.lines);

    const DravoltContents document = readDravoltFile(result.documentPath);
    QVERIFY(document.ok);
    // Each sweep holds its input columns, then its stimulus columns.
    const int perSweep = inputs + titles.size();
    // The columns after the time column must divide into whole sweeps.
    QCOMPARE((document.columns.size() - 1) % perSweep, 0);
    // first is the index of each sweep's first input column.
    for (int first = 1; first < document.columns.size(); first += perSweep) {
        // A loopback of -1 is clamped to 0; that input is then used only for its length.
        const QVector<double> &input = document.columns[first + qMax(loopback, 0)].values;
        for (int c = 0; c < titles.size(); ++c) {
            const DravoltColumn &column = document.columns[first + inputs + c];
            QCOMPARE(column.title, titles[c]);
            QCOMPARE(column.values.size(), input.size());
            for (int j = 0; j < column.values.size(); ++j) {
                // Only the first stimulus column carries the pulse, and every other sample must be
                // exactly 0. With onFrom and onTo at -1, no sample j >= 0 is on.
                const bool on = c == 0 && j >= onFrom && j <= onTo;
                QVERIFY2(column.values[j] == (on ? 5.0 : 0.0), qPrintable(QString("sample %1").arg(j)));
            }
        }
        if (loopback < 0)
            continue;
        // What the input recorded, a sample later, less what was played.
        const QVector<double> &played = document.columns[first + inputs].values;
        double sumOfSquares = 0.0;
        double worst = 0.0;
        // Starting at lag keeps played[j - lag] in range; input.size() - lag residuals are summed.
        for (int j = lag; j < input.size(); ++j) {
            const double residual = input[j] - played[j - lag];
            sumOfSquares += residual * residual;
            worst = qMax(worst, qAbs(residual));
        }
        // The root mean square of the residual must stay within the row's rms bound.
        QVERIFY(std::sqrt(sumOfSquares / (input.size() - lag)) <= rms);
        QVERIFY(worst <= largest);
    }
}

QTEST_GUILESS_MAIN(RealRecordingsTest)
#include "tst_realrecordings.moc"
