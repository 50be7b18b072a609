// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordingwriter.h"
#include "sweeppreviewpane.h"
#include "wavesurferconverter.h"

#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

class TestSweepPreviewPane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void demoRecordingIsDrawnWhereItsValuesAre_data();
    void demoRecordingIsDrawnWhereItsValuesAre();
    void failureLineTakesThePlotsPlace();
    void selectorStepsThroughTheSweeps();

private:
    SweepPreview previewOf(int position, int width);

    QTemporaryDir directory;
    QString demo;
};

void TestSweepPreviewPane::initTestCase()
{
    QVERIFY(directory.isValid());
    // As the demo recording is made: two channels, three sweeps of 2000 samples.
    RecordingPlan plan = generatedRecording(2, 3, 2000);
    demo = directory.filePath("demo_recording.h5");
    writeRecording(demo, plan);
}

SweepPreview TestSweepPreviewPane::previewOf(int position, int width)
{
    PreviewRequest request;
    request.recording = demo;
    request.position = position;
    request.width = width;
    WaveSurferConverter converter;
    return converter.preview(request);
}

void TestSweepPreviewPane::demoRecordingIsDrawnWhereItsValuesAre_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("trace");

    QTest::newRow("light palette") << QColor(Qt::white) << QColor(Qt::black) << QColor(0x00, 0x4c, 0xb4);
    QTest::newRow("dark palette") << QColor(0x1e, 0x1e, 0x1e) << QColor(0xee, 0xee, 0xee) << QColor(0x8c, 0xc4, 0xff);
}

void TestSweepPreviewPane::demoRecordingIsDrawnWhereItsValuesAre()
{
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    QFETCH(QColor, trace);

    SweepPreviewPane pane;
    QPalette palette = pane.palette();
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, text);
    pane.setPalette(palette);
    pane.resize(640, 420);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const SweepPreview preview = previewOf(0, pane.plotWidth());
    QCOMPARE(preview.failure, QString());
    pane.showPreview(preview);
    const QImage image = pane.grab().toImage();
    if (!qEnvironmentVariableIsEmpty("DRAV_SAVE_RENDER"))
        image.save(qEnvironmentVariable("DRAV_SAVE_RENDER") + QTest::currentDataTag() + ".png");

    QCOMPARE(pane.stripTitles(), QStringList({"AI0 (mV)", "AI1 (pA)"}));
    QCOMPARE(pane.findChild<QSpinBox *>("sweepSelector")->value(), 1);
    QVERIFY(pane.findChild<QLabel *>("sweepInfo")->text().startsWith("1 of 3: sweep_0001"));
    const QRectF first = pane.stripArea(0);
    const QRectF second = pane.stripArea(1);
    QVERIFY(first.height() > 40 && second.height() > 40);
    QVERIFY(first.bottom() < second.top());
    QVERIFY(QRectF(pane.rect()).contains(second));

    for (int strip = 0; strip < 2; ++strip) {
        const PreviewStrip &values = preview.strips[strip];
        const double highest = *std::max_element(values.maxima.begin(), values.maxima.end());
        const double lowest = *std::min_element(values.minima.begin(), values.minima.end());
        int traced = 0;
        for (int column = 0; column < values.minima.size(); column += 37) {
            const int x = int(std::floor(pane.columnX(column)));
            const double low = values.minima[column];
            const double high = values.maxima[column];
            // The strip spans the sweep's values, top to bottom.
            const double yHigh = pane.stripArea(strip).bottom()
                               - (high - lowest) / (highest - lowest) * (pane.stripArea(strip).height() - 1);
            const double yLow = pane.stripArea(strip).bottom()
                              - (low - lowest) / (highest - lowest) * (pane.stripArea(strip).height() - 1);
            QVERIFY(std::abs(pane.valueY(strip, high) - yHigh) < 1e-9);
            const int y = int(std::floor((yHigh + yLow) / 2));
            traced += image.pixelColor(x, y) == trace;
            // Well above the column's values, the background.
            if (yHigh - pane.stripArea(strip).top() > 6 && x > pane.stripArea(strip).left() + 2)
                QCOMPARE(image.pixelColor(x, int(pane.stripArea(strip).top()) + 2), base);
        }
        QVERIFY2(traced >= values.minima.size() / 37, qPrintable(QString::number(traced)));
    }

    // Text in the gutter (the y range) and above each strip (its title).
    const auto hasText = [&](const QRect &area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y) != base && image.pixelColor(x, y) != trace)
                    return true;
        return false;
    };
    const QRect gutter(0, int(first.top()), int(first.left()) - 2, 12);
    QVERIFY(hasText(gutter));
    QVERIFY(hasText(QRect(int(first.left()) + 1, int(first.top()) - 12, 40, 10)));
    QVERIFY(hasText(QRect(int(second.left()) + 1, int(second.top()) - 12, 40, 10)));
}

void TestSweepPreviewPane::failureLineTakesThePlotsPlace()
{
    SweepPreviewPane pane;
    SweepPreview failed;
    failed.recording = demo;
    failed.failure = "Error: no sweep with data in this file";
    pane.showPreview(failed);
    QVERIFY(!pane.hasPlot());
    QVERIFY(pane.stripTitles().isEmpty());
    QVERIFY(!pane.findChild<QSpinBox *>("sweepSelector")->isEnabled());
}

void TestSweepPreviewPane::selectorStepsThroughTheSweeps()
{
    SweepPreviewPane pane;
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.showPreview(previewOf(1, 200));
    auto *selector = pane.findChild<QSpinBox *>("sweepSelector");
    QCOMPARE(selector->value(), 2);
    QSignalSpy stepped(&pane, &SweepPreviewPane::sweepStepped);
    QSignalSpy chosen(&pane, &SweepPreviewPane::sweepNumberChosen);
    selector->setFocus();
    QTest::keyClick(selector, Qt::Key_Up);
    QTest::keyClick(selector, Qt::Key_Down);
    QCOMPARE(stepped.size(), 2);
    QCOMPARE(stepped[0].at(0).toInt(), 1);
    QCOMPARE(stepped[1].at(0).toInt(), -1);
    // Shown as it was until the sweep asked for is there.
    QCOMPARE(selector->value(), 2);
    selector->selectAll();
    QTest::keyClicks(selector, "3");
    QTest::keyClick(selector, Qt::Key_Return);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen[0].at(0).toLongLong(), qint64(3));
}

QTEST_MAIN(TestSweepPreviewPane)
#include "tst_sweeppreviewpane.moc"
