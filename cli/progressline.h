// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PROGRESSLINE_H
#define PROGRESSLINE_H

#include <QString>

// Progress on standard error, when it is a terminal: file k of n and the
// percentage of the current file's samples written.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled)
        : enabled(enabled)
    {
    }

    void startFile(const QString &path, int index, int total);
    void samplesWritten(qint64 done, qint64 total);
    void clear();

private:
    void show(int percent);

    bool enabled;
    bool shown = false;
    int fileIndex = 0;
    int fileTotal = 0;
    int lastPercent = -1;
    QString fileLabel;
};

#endif // PROGRESSLINE_H
