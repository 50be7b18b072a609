// SPDX-License-Identifier: GPL-3.0-or-later
#include "progressline.h"

#include "conversionlines.h"

#include <cstdio>

void ProgressLine::startFile(const QString &path, int index, int total)
{
    fileIndex = index;
    fileTotal = total;
    fileLabel = printableName(path).toLocal8Bit();
    lastPercent = -1;
    show(0);
}

void ProgressLine::samplesWritten(qint64 done, qint64 total)
{
    if (total > 0)
        show(int(done * 100 / total));
}

void ProgressLine::clear()
{
    if (!shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown = false;
    lastPercent = -1;
}

void ProgressLine::show(int percent)
{
    if (!enabled || percent == lastPercent)
        return;
    lastPercent = percent;
    std::fprintf(stderr, "\r\033[K[%d/%d] %s %d%%", fileIndex, fileTotal, fileLabel.constData(), percent);
    std::fflush(stderr);
    shown = true;
}
