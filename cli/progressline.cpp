// SPDX-License-Identifier: GPL-3.0-or-later
#include "progressline.h"

#include "console.h"
#include "conversionlines.h"

#include <cstdio>

void ProgressLine::startFile(const QString &path, int index, int total)
{
    fileIndex = index;
    fileTotal = total;
    fileLabel = printableName(path);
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
    platform::writeText(stderr, QStringLiteral("\r\033[K[%1/%2] %3 %4%")
                                    .arg(QString::number(fileIndex), QString::number(fileTotal), fileLabel,
                                         QString::number(percent)));
    std::fflush(stderr);
    shown = true;
}
