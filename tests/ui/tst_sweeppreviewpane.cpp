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
    void selectorStepsThroughTheSweeps_data();
    void selectorStepsThroughTheSweeps();
    void tracesAreUnbrokenAndOffTheFrame_data();
    void tracesAreUnbrokenAndOffTheFrame();
    void axesHaveRoundTicks();
    void headlineNamesTheRecording();
    void sameScaleDrawsSweepsAlike();
    void pageKeysStepWhenThePaneHasTheKeys();

private:
    SweepPreview previewOf(int position, int width);

    // The directory lives as long as the test object, so the demo file written once in
    // initTestCase serves every test and is removed at the end.
    QTemporaryDir directory;
    QString demo;
};

void TestSweepPreviewPane::initTestCase()
{
    QVERIFY(directory.isValid());
    // As the demo recording is made: two channels, three sweeps of 2000 samples.
    RecordingPlan plan = generatedRecording(2, 3, 2000);
    demo = directory.filePath("demo_recording.h5");
    // Each previewOf call reads this same file, so the tests share one recording of known shape.
    writeRecording(demo, plan);
}

SweepPreview TestSweepPreviewPane::previewOf(int position, int width)
{
    // position is the sweep's zero-based place, so previewOf(0, ...) puts 1 in the selector and
    // previewOf(1, ...) puts 2; passing plotWidth as width asks for a column per plot pixel.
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

    // Each palette has its own expected trace color, so the pane must pick the trace color from
    // the palette it is given.
    QTest::newRow("light palette") << QColor(Qt::white) << QColor(Qt::black) << QColor(0x00, 0x4c, 0xb4);
    QTest::newRow("dark palette") << QColor(0x1e, 0x1e, 0x1e) << QColor(0xee, 0xee, 0xee) << QColor(0x8c, 0xc4, 0xff);
}

void TestSweepPreviewPane::demoRecordingIsDrawnWhereItsValuesAre()
{
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    QFETCH(QColor, trace);

    SweepPreviewPane pane;
    // The palette is set before the pane is shown, so the first paint and the grab use it.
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
    // DRAV_SAVE_RENDER is a prefix; the data tag and ".png" are appended to name each saved image.
    if (!qEnvironmentVariableIsEmpty("DRAV_SAVE_RENDER"))
        image.save(qEnvironmentVariable("DRAV_SAVE_RENDER") + QTest::currentDataTag() + ".png");

    QCOMPARE(pane.stripTitles(), QStringList({"AI0 (mV)", "AI1 (pA)"}));
    QCOMPARE(pane.findChild<QSpinBox *>("sweepSelector")->value(), 1);
    QVERIFY(pane.findChild<QLabel *>("sweepInfo")->text().startsWith("1 of 3: sweep_0001"));
    QVERIFY(pane.headline().startsWith("demo_recording.h5: sweep 1 of 3"));
    const QRectF first = pane.stripArea(0);
    const QRectF second = pane.stripArea(1);
    QVERIFY(first.height() > 40 && second.height() > 40);
    // The strips stack without overlap, the first above the second, and both fit inside the pane.
    QVERIFY(first.bottom() < second.top());
    QVERIFY(QRectF(pane.rect()).contains(second));

    for (int strip = 0; strip < 2; ++strip) {
        const PreviewStrip &values = preview.strips[strip];
        // The scale's ends come from the whole sweep of that strip, not from any one column.
        const double highest = *std::max_element(values.maxima.begin(), values.maxima.end());
        const double lowest = *std::min_element(values.minima.begin(), values.minima.end());
        int traced = 0;
        // Only every 37th column is checked; with 500 columns that is 14 samples (0 to 481), and
        // the bar of 500 / 37 = 13 lets at most one miss the trace.
        for (int column = 0; column < values.minima.size(); column += 37) {
            const int x = int(std::floor(pane.columnX(column)));
            const double low = values.minima[column];
            const double high = values.maxima[column];
            // The strip spans the sweep's values, top to bottom.
            const double yHigh = pane.stripArea(strip).top()
                               + (highest - high) / (highest - lowest) * (pane.stripArea(strip).height() - 1);
            const double yLow = pane.stripArea(strip).top()
                              + (highest - low) / (highest - lowest) * (pane.stripArea(strip).height() - 1);
            QVERIFY(std::abs(pane.valueY(strip, high) - yHigh) < 1e-9);
            // The pixel midway between the column's high and low rows must be trace-colored when
            // the column spans more than a point.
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
    // The gutter runs from the pane's left edge to 2 pixels short of the strip, over the strip's
    // first 12 rows.
    const QRect gutter(0, int(first.top()), int(first.left()) - 2, 12);
    QVERIFY(hasText(gutter));
    // A 40 by 10 box starting 12 rows above each strip is where its title is expected.
    QVERIFY(hasText(QRect(int(first.left()) + 1, int(first.top()) - 12, 40, 10)));
    QVERIFY(hasText(QRect(int(second.left()) + 1, int(second.top()) - 12, 40, 10)));
}

void TestSweepPreviewPane::failureLineTakesThePlotsPlace()
{
    SweepPreviewPane pane;
    // A preview with only a recording and a failure: the pane must show no plot, no strip titles
    // and a disabled selector.
    SweepPreview failed;
    failed.recording = demo;
    failed.failure = "Error: no sweep with data in this file";
    pane.showPreview(failed);
    QVERIFY(!pane.hasPlot());
    QVERIFY(pane.stripTitles().isEmpty());
    QVERIFY(!pane.findChild<QSpinBox *>("sweepSelector")->isEnabled());
}

void TestSweepPreviewPane::selectorStepsThroughTheSweeps_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::newRow("sweep numbered by its name") << true;
    // Shown by its place among the sweeps, and a value typed is a place.
    QTest::newRow("sweep whose name has no number") << false;
}

void TestSweepPreviewPane::selectorStepsThroughTheSweeps()
{
    QFETCH(bool, numbered);
    SweepPreviewPane pane;
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The second sweep, so the selector starts at 2.
    SweepPreview preview = previewOf(1, 200);
    if (!numbered) {
        // A number of -1 with a name without digits stands for a sweep the selector shows by its
        // place among the sweeps.
        preview.number = -1;
        preview.name = "trial";
    }
    pane.showPreview(preview);
    auto *selector = pane.findChild<QSpinBox *>("sweepSelector");
    QCOMPARE(selector->value(), 2);
    QSignalSpy stepped(&pane, &SweepPreviewPane::sweepStepped);
    QSignalSpy chosen(&pane, &SweepPreviewPane::sweepNumberChosen);
    // Focus on the selector makes the key clicks reach it.
    selector->setFocus();
    QTest::keyClick(selector, Qt::Key_Up);
    QTest::keyClick(selector, Qt::Key_Down);
    QCOMPARE(stepped.size(), 2);
    // Up and Down emit steps of +1 and -1, not sweep numbers.
    QCOMPARE(stepped[0].at(0).toInt(), 1);
    QCOMPARE(stepped[1].at(0).toInt(), -1);
    // Shown as it was until the sweep asked for is there; left as it is
    // shown, it asks for nothing.
    QCOMPARE(selector->value(), 2);
    // Return on a value left as it was shown emits neither signal, so the count stays at 2.
    QTest::keyClick(selector, Qt::Key_Return);
    QCOMPARE(stepped.size() + chosen.size(), 2);
    selector->selectAll();
    // Typing 3 over the selection: a numbered sweep asks for sweep number 3, while an unnumbered
    // one treats 3 as a place, a step of +1 from place 2.
    QTest::keyClicks(selector, "3");
    QTest::keyClick(selector, Qt::Key_Return);
    if (numbered) {
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0].at(0).toLongLong(), qint64(3));
    } else {
        QCOMPARE(chosen.size(), 0);
        QCOMPARE(stepped.size(), 3);
        QCOMPARE(stepped[2].at(0).toInt(), 1);
    }
}

namespace {

// A sweep of one strip whose columns are single samples.
SweepPreview syntheticPreview(PreviewStrip::Kind kind, const QVector<double> &values)
{
    // Minima and maxima are set to the same values, so each column is one point rather than a
    // range.
    SweepPreview preview;
    preview.recording = "/data/synthetic.h5";
    preview.sweepCount = 1;
    preview.name = "sweep_0001";
    preview.number = 1;
    preview.sampleRate = 1000.0;
    preview.samples = values.size();
    PreviewStrip strip;
    strip.kind = kind;
    // A digital strip is named Trigger and has no units; an analog one is AI0 in volts.
    strip.name = kind == PreviewStrip::Digital ? "Trigger" : "AI0";
    strip.units = kind == PreviewStrip::Digital ? QString() : "V";
    strip.minima = values;
    strip.maxima = values;
    preview.strips << strip;
    return preview;
}

// The trace colors the pane is expected to draw on a white base.
const QColor analogTrace(0x00, 0x4c, 0xb4);
const QColor digitalTrace(0x1a, 0x7f, 0x2a);

} // namespace

void TestSweepPreviewPane::tracesAreUnbrokenAndOffTheFrame_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("fewColumns");
    // Each shape runs twice: with a column per plot pixel, and with 97 columns so the pane must
    // spread fewer columns over more pixels.
    for (const bool few : {false, true}) {
        const char *const columns = few ? ", fewer columns than pixels" : "";
        QTest::addRow("flat 1-bit noise%s", columns) << int(PreviewStrip::Analog) << "noise" << few;
        QTest::addRow("one-sample step%s", columns) << int(PreviewStrip::Analog) << "step" << few;
        QTest::addRow("constant 0%s", columns) << int(PreviewStrip::Analog) << "zero" << few;
        QTest::addRow("digital line%s", columns) << int(PreviewStrip::Digital) << "digital" << few;
    }
}

// Every pixel column of the trace area shows the trace, never on the frame
// (nor on the frame's rows), and a step is one column.
void TestSweepPreviewPane::tracesAreUnbrokenAndOffTheFrame()
{
    QFETCH(int, kind);
    QFETCH(QString, shape);
    QFETCH(bool, fewColumns);

    SweepPreviewPane pane;
    QPalette palette = pane.palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    pane.setPalette(palette);
    pane.resize(520, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const int columns = fewColumns ? 97 : pane.plotWidth();
    QVector<double> values(columns);
    for (int column = 0; column < columns; ++column) {
        if (shape == "noise")
            values[column] = 0.25 + ((column * 7919) % 3 == 0 ? 0.0001 : 0.0);
        else if (shape == "step")
            values[column] = column < columns / 3 ? 1.0 : -1.0;
        else if (shape == "zero")
            values[column] = 0.0;
        else
            values[column] = (column / 11) % 2;
    }
    pane.showPreview(syntheticPreview(PreviewStrip::Kind(kind), values));
    const QImage image = pane.grab().toImage();
    if (!qEnvironmentVariableIsEmpty("DRAV_SAVE_RENDER"))
        image.save(qEnvironmentVariable("DRAV_SAVE_RENDER") + QTest::currentDataTag() + ".png");

    const QColor trace = kind == PreviewStrip::Digital ? digitalTrace : analogTrace;
    const QRect area = pane.stripArea(0).toRect();
    // The area must be big enough for the checks below to mean anything.
    QVERIFY(area.width() > 300 && area.height() > 8);
    int tall = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
        int traced = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            traced += image.pixelColor(x, y) == trace;
        QVERIFY2(traced > 0, qPrintable(QStringLiteral("no trace in pixel column %1").arg(x)));
        // tall counts pixel columns with more than one trace pixel, that is, columns where the
        // line rises or falls.
        tall += traced > 1;
        // Nothing of the trace on the rows around it, where the frame is.
        for (const int y : {area.top() - 1, area.bottom() + 1, area.top() - 4, area.bottom() + 4})
            QVERIFY(image.pixelColor(x, y) != trace);
    }
    // The pixel columns just left and right of the area must not carry the trace either.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QVERIFY(image.pixelColor(area.left() - 1, y) != trace);
        QVERIFY(image.pixelColor(area.right() + 1, y) != trace);
    }
    // A step draws exactly one tall column, at its jump; a constant draws none, a line one pixel
    // thick.
    if (shape == "step" || shape == "zero")
        QCOMPARE(tall, shape == "step" ? 1 : 0);
    // A column is drawn where its value's row is.
    if (shape == "step") {
        // The first column sits on 1.0's row and the last on -1.0's row, each rounded to the
        // nearest pixel.
        const int x = int(pane.columnX(0));
        QCOMPARE(image.pixelColor(x, int(std::floor(pane.valueY(0, 1.0) + 0.5))), trace);
        QCOMPARE(image.pixelColor(int(pane.columnX(columns - 1)), int(std::floor(pane.valueY(0, -1.0) + 0.5))), trace);
    }
}

void TestSweepPreviewPane::axesHaveRoundTicks()
{
    SweepPreviewPane pane;
    pane.resize(520, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QVector<double> values;
    for (int column = 0; column < 400; ++column)
        values << -0.0014508 + 0.0046 * column / 399;
    SweepPreview preview = syntheticPreview(PreviewStrip::Analog, values);
    // 400 samples at 20000 per second last 0.02 s, which bounds the last time tick.
    preview.sampleRate = 20000.0;
    pane.showPreview(preview);

    const auto isRound = [](const QVector<double> &ticks) {
        if (ticks.size() < 2)
            return false;
        const double step = ticks[1] - ticks[0];
        // The 1e-9 keeps log10 of an exact power of ten from flooring one decade low; a step of
        // 0.002 gives power 0.001 and factor 2.
        const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        const double factor = step / power;
        if (std::abs(factor - 1) > 1e-6 && std::abs(factor - 2) > 1e-6 && std::abs(factor - 5) > 1e-6)
            return false;
        for (const double tick : ticks) {
            if (std::abs(tick / step - std::round(tick / step)) > 1e-6)
                return false;
        }
        return true;
    };
    const QVector<double> ticks = pane.stripTicks(0);
    QVERIFY2(isRound(ticks), qPrintable(QString::number(ticks.size())));
    // The range crosses zero, so a round tick set must include 0 exactly.
    QVERIFY(ticks.contains(0.0));
    // A tick is a whole multiple of its step, which may land a rounding
    // above the end it stands for (10 * 0.002 is 0.020000000000000004).
    const double rounding = 1e-12;
    QVERIFY(ticks.first() >= -0.0014508 - rounding && ticks.last() <= 0.0031492 + rounding);
    const QVector<double> time = pane.timeTicks();
    QVERIFY(isRound(time));
    QCOMPARE(time.first(), 0.0);
    QVERIFY2(time.last() <= 0.02 + rounding, qPrintable(QString::number(time.last(), 'g', 17)));
}

void TestSweepPreviewPane::headlineNamesTheRecording()
{
    SweepPreviewPane pane;
    pane.resize(600, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    SweepPreview preview = syntheticPreview(PreviewStrip::Analog, QVector<double>(50, 1.0));
    preview.recording = "/data/ws_0p933_data_0001.h5";
    // Only the file name is expected in the headline, and the start time is shown as 0.7168 s.
    preview.startTime = 0.71680000001;
    pane.showPreview(preview);
    QCOMPARE(pane.headline(), QString("ws_0p933_data_0001.h5: sweep 1 of 1, started at 0.7168 s"));
    auto *title = pane.findChild<QLabel *>("previewTitle");
    QCOMPARE(title->text(), pane.headline());

    // Narrow, the middle gives way: both ends stay.
    pane.resize(200, 300);
    // The label updates after the resize is handled, so the check is retried until it holds.
    QTRY_VERIFY(title->text() != pane.headline());
    QVERIFY(title->text().startsWith("ws_"));
    QVERIFY(title->text().endsWith(" s"));
    QVERIFY(title->text().contains(QChar(0x2026)));

    // After a message the headline is the file name of the path given, and no plot remains.
    pane.showMessage("No preview: x.h5 failed: it is broken", "/data/x.h5");
    QCOMPARE(pane.headline(), QString("x.h5"));
    QVERIFY(!pane.hasPlot());
}

void TestSweepPreviewPane::sameScaleDrawsSweepsAlike()
{
    SweepPreviewPane pane;
    pane.resize(520, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    SweepPreview nineVolts = syntheticPreview(PreviewStrip::Analog, {0.0, 9.0, 0.0});
    SweepPreview oneVolt = syntheticPreview(PreviewStrip::Analog, {0.0, 1.0, 0.0});
    // Two sweeps of one recording, at places 0 and 1, peaking at 9 V and 1 V.
    oneVolt.position = 1;
    oneVolt.sweepCount = nineVolts.sweepCount = 2;

    pane.showPreview(nineVolts);
    pane.showPreview(oneVolt);
    // Each on its own: 1 V at the top as 9 V was.
    QCOMPARE(pane.valueY(0, 1.0), pane.stripArea(0).top());
    pane.setSameScale(true);
    // On a shared scale the scale holds 9 V, so 1 V falls in the lower half of the strip, 1/9 of
    // its height above the bottom.
    QVERIFY(pane.valueY(0, 1.0) > pane.stripArea(0).top() + pane.stripArea(0).height() / 2);
    QCOMPARE(pane.valueY(0, 9.0), pane.stripArea(0).top());

    // Another recording starts its own scale.
    SweepPreview other = oneVolt;
    // Changing the recording drops the shared scale, so 1 V is back at the top.
    other.recording = "/data/other.h5";
    pane.showPreview(other);
    QCOMPARE(pane.valueY(0, 1.0), pane.stripArea(0).top());
}

void TestSweepPreviewPane::pageKeysStepWhenThePaneHasTheKeys()
{
    SweepPreviewPane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.showPreview(previewOf(1, 200));
    QSignalSpy stepped(&pane, &SweepPreviewPane::sweepStepped);
    QTest::mouseClick(pane.findChild<QWidget *>("sweepPlot"), Qt::LeftButton);
    // Clicking the plot is expected to give the pane itself focus, which may come after the click,
    // hence the retry.
    QTRY_VERIFY(pane.hasFocus());
    QTest::keyClick(&pane, Qt::Key_PageDown);
    QTest::keyClick(&pane, Qt::Key_PageUp);
    // Page Down steps +1 and Page Up steps -1, the same signal the selector's arrow keys emit.
    QCOMPARE(stepped.size(), 2);
    QCOMPARE(stepped[0].at(0).toInt(), 1);
    QCOMPARE(stepped[1].at(0).toInt(), -1);
}

// QTEST_MAIN builds the QApplication that the widgets and grabs need.
QTEST_MAIN(TestSweepPreviewPane)
#include "tst_sweeppreviewpane.moc"
