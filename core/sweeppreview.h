// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SWEEPPREVIEW_H
#define SWEEPPREVIEW_H

#include "conversionjob.h"

#include <QString>
#include <QVector>

#include <limits>

// A sweep's values brought down to the columns of a plot: each column holds
// samplesPerColumn consecutive samples (the last one what is left), and a
// strip keeps the smallest and largest value of each, so that a spike one
// sample wide still shows however long the sweep.
struct PreviewStrip
{
    enum Kind : quint8 { Analog, Digital, Stimulus };
    Kind kind = Analog;
    QString name;
    QString units;
    QVector<double> minima;
    QVector<double> maxima;
};

// What the window draws of one sweep, or, when failure is not empty, why
// there is nothing to draw (the recording's failure lines).
struct SweepPreview
{
    QString recording;
    QString failure;
    // Where the sweep is among those the document holds, and how many it holds.
    int position = 0;
    int sweepCount = 0;
    // The number that ends its name (sweep_0007 is 7), -1 for a name without.
    qint64 number = -1;
    QString name;
    // Seconds from the first sweep's start; NaN when the recording does not say.
    double startTime = std::numeric_limits<double>::quiet_NaN();
    double sampleRate = 0.0;
    // The sweep's samples shown: from firstSample on, as the document's
    // time column (sample k at (k + 1) / rate).
    qint64 firstSample = 0;
    qint64 samples = 0;
    qint64 samplesPerColumn = 1;
    QVector<PreviewStrip> strips;

    // In 64 bits: a message's counts are checked against it.
    qint64 columns() const;
    // Seconds of the first sample of column, and of the end of the last one.
    double columnTime(int column) const;
};

// A sweep of a recording to preview, as a document of it with these
// options would hold it.
struct PreviewRequest
{
    QString recording;
    ConversionOptions options;
    // The sweep numbered number, else the next one the document holds (the
    // last when none follows); when number is negative, the one at position
    // among those the document holds (the nearest when there is none).
    qint64 number = -1;
    int position = 0;
    // Pixel columns of the plot.
    int width = 0;
};

// The widest preview asked for: a strip of it is a small message.
constexpr int maximumPreviewColumns = 8192;

// Reduces one strip's values, given in order in blocks of any size.
class ColumnReduction
{
public:
    // Samples per column for samples over at most width columns (at least 1).
    static qint64 samplesPerColumn(qint64 samples, int width);

    ColumnReduction(qint64 samples, int width);
    void add(const double *values, qint64 count);
    qint64 perColumn() const { return columnSamples; }
    // The minima and maxima of the columns, all of them filled once every
    // sample has been added.
    QVector<double> minima;
    QVector<double> maxima;

private:
    qint64 columnSamples = 1;
    qint64 added = 0;
};

#endif // SWEEPPREVIEW_H
