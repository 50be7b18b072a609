// SPDX-License-Identifier: GPL-3.0-or-later
#include "progressline.h"

#include "console.h"
#include "conversionlines.h"
#include "progresstext.h"

#include <cstdio>

void ProgressLine::startFile(const QString &path, int index, int total)
{
    fileIndex = index;
    fileTotal = total;
    fileLabel = printableName(path);
    // Set to -1 so that show(0) below always writes, even when the previous file's line also stood
    // at 0%.
    lastPercent = -1;
    clock.start();
    // The clock has just restarted, so samplesWritten skips an unchanged percentage until one
    // second has passed since this point.
    detailShownAt = 0;
    show(0);
}

void ProgressLine::samplesWritten(qint64 done, qint64 total)
{
    if (total <= 0)
        return;
    // Integer division truncates: 1 of 3 samples gives 33, and 100% comes only once done equals
    // total.
    const int percent = int(done * 100 / total);
    // The time left moves on every second, the percentage when it changes.
    const qint64 elapsed = clock.elapsed();
    if (percent == lastPercent && elapsed - detailShownAt < 1000)
        return;
    detailShownAt = elapsed;
    // Cleared so that show, which skips a percentage equal to lastPercent, still writes the line
    // with its new detail when only the time left changed.
    lastPercent = -1;
    show(percent, progressDetail(done, total, elapsed));
}

void ProgressLine::clear()
{
    if (!shown)
        return;
    // A carriage return and the ANSI "erase to end of line" sequence remove the progress text, so
    // the next line prints from column 0.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown = false;
    lastPercent = -1;
}

void ProgressLine::show(int percent, const QString &detail)
{
    // When disabled, shown stays false, so clear writes nothing either.
    if (!enabled || percent == lastPercent)
        return;
    lastPercent = percent;
    QString text = QStringLiteral("\r\033[K[%1/%2] %3 %4%")
                       .arg(QString::number(fileIndex), QString::number(fileTotal), fileLabel,
                            QString::number(percent));
    if (!detail.isEmpty())
        text += QStringLiteral(", ") + detail;
    platform::writeText(stderr, text);
    std::fflush(stderr);
    shown = true;
}
