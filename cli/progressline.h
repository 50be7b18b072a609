// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PROGRESSLINE_H
#define PROGRESSLINE_H

#include <QElapsedTimer>
#include <QString>

// Progress on standard error, when it is a terminal: file k of n, the
// percentage of the current file's samples written, and on a long file the
// size written and the time left.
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
    void show(int percent, const QString &detail = QString());

    bool enabled;
    bool shown = false;
    int fileIndex = 0;
    int fileTotal = 0;
    int lastPercent = -1;
    QElapsedTimer clock;
    qint64 detailShownAt = 0;
    QString fileLabel;
};

#endif // PROGRESSLINE_H
