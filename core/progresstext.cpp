// SPDX-License-Identifier: GPL-3.0-or-later
#include "progresstext.h"

#include <cmath>

namespace {

// A file converting for less than this says only its percentage: a time
// left guessed from less is no guess.
constexpr qint64 detailAfterMilliseconds = 2000;
// Each sample becomes a double in the document.
constexpr qint64 bytesPerSample = 8;

QString timeText(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(std::max(1, int(std::ceil(seconds))));
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(int(std::ceil(seconds / 60)));
    const int minutes = int(std::ceil(seconds / 60));
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

// The number in unit, with one decimal below 100.
QString inUnit(double value)
{
    return value < 100 ? QString::number(value, 'f', 1) : QString::number(std::round(value), 'f', 0);
}

} // namespace

QString sizeText(qint64 bytes)
{
    const double value = double(bytes);
    if (value < 1e6)
        return QStringLiteral("%1 kB").arg(inUnit(value / 1e3));
    if (value < 1e9)
        return QStringLiteral("%1 MB").arg(inUnit(value / 1e6));
    return QStringLiteral("%1 GB").arg(inUnit(value / 1e9));
}

QString progressDetail(qint64 done, qint64 total, qint64 elapsedMilliseconds)
{
    if (elapsedMilliseconds < detailAfterMilliseconds || done <= 0 || total <= 0 || done > total)
        return QString();
    const double left = double(elapsedMilliseconds) / 1000.0 * double(total - done) / double(done);
    // Both sizes in the total's unit, so that they read as one measure.
    const QString whole = sizeText(total * bytesPerSample);
    const QString unit = whole.section(QLatin1Char(' '), 1);
    const double scale = unit == QLatin1String("GB") ? 1e9 : unit == QLatin1String("MB") ? 1e6 : 1e3;
    return QStringLiteral("%1 of %2 written, about %3 left")
        .arg(inUnit(double(done * bytesPerSample) / scale), whole, timeText(left));
}
