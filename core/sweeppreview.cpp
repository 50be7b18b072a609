// SPDX-License-Identifier: GPL-3.0-or-later
#include "sweeppreview.h"

#include <algorithm>

// Rounds up, so a partial last column counts: 10 samples at 4 per column give 2 + 1 = 3 columns.
qint64 SweepPreview::columns() const
{
    if (samplesPerColumn <= 0 || samples <= 0)
        return 0;
    return samples / samplesPerColumn + (samples % samplesPerColumn != 0 ? 1 : 0);
}

double SweepPreview::columnTime(int column) const
{
    // Clamped to samples, so columnTime(columns()) is the end of the last column: with 10 samples
    // at 4 per column, column 3 gives min(10, 12) = 10.
    const qint64 sample = std::min(samples, qint64(column) * samplesPerColumn);
    return double(firstSample + sample + 1) / sampleRate;
}

qint64 ColumnReduction::samplesPerColumn(qint64 samples, int width)
{
    // A width of zero or less still gives one column.
    const qint64 columns = std::max(1, std::min(width, maximumPreviewColumns));
    // At least one sample per column, so an empty sweep never divides by zero.
    return std::max<qint64>(1, (samples + columns - 1) / columns);
}

ColumnReduction::ColumnReduction(qint64 samples, int width)
    : columnSamples(samplesPerColumn(samples, width))
{
    const int columns = int((samples + columnSamples - 1) / columnSamples);
    // Infinities, so the first value added to a column replaces them.
    minima.fill(std::numeric_limits<double>::infinity(), columns);
    maxima.fill(-std::numeric_limits<double>::infinity(), columns);
}

void ColumnReduction::add(const double *values, qint64 count)
{
    for (qint64 k = 0; k < count;) {
        const int column = int(added / columnSamples);
        // Values past the planned columns are dropped.
        if (column >= minima.size())
            return;
        // The block's rest or the column's room, whichever is smaller.
        const qint64 inColumn = std::min(count - k, (column + 1) * columnSamples - added);
        const auto range = std::minmax_element(values + k, values + k + inColumn);
        minima[column] = std::min(minima[column], *range.first);
        maxima[column] = std::max(maxima[column], *range.second);
        k += inColumn;
        added += inColumn;
    }
}
