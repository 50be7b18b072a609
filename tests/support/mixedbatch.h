// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MIXEDBATCH_H
#define MIXEDBATCH_H

#include "recordingwriter.h"

#include <QDir>
#include <QFile>
#include <QString>

// A generated recording of one channel at path.
inline QString oneChannelRecording(const QString &path, int sweeps, qint64 samples)
{
    writeRecording(path, generatedRecording(1, sweeps, samples));
    return path;
}

// A file named like a recording that is none; empty when it cannot be made.
inline QString notARecording(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("not a recording") < 0)
        return QString();
    return path;
}

// A batch of what a run meets, below root: day1/a.h5 converts,
// day1/slice2/b.h5 converts with a warning (no scaling coefficients),
// day1/slice2/notes.txt is no recording, cell.h5 converts, broken.h5 is
// named like a recording but is none, and empty/ holds no recording. False
// when it cannot be made.
inline bool writeMixedBatch(const QDir &root)
{
    if (!root.mkpath("day1/slice2") || !root.mkpath("empty"))
        return false;
    oneChannelRecording(root.filePath("day1/a.h5"), 1, 10);
    RecordingPlan uncalibrated;
    uncalibrated.channels = generatedChannels(1);
    uncalibrated.sweeps = generatedSweeps(1, 10);
    uncalibrated.layout = RecordingPlan::Layout::Acquisition;
    uncalibrated.coefficientRows = RecordingPlan::CoefficientRows::None;
    writeRecording(root.filePath("day1/slice2/b.h5"), uncalibrated);
    oneChannelRecording(root.filePath("cell.h5"), 1, 10);
    return !notARecording(root.filePath("day1/slice2/notes.txt")).isEmpty()
        && !notARecording(root.filePath("broken.h5")).isEmpty();
}

#endif // MIXEDBATCH_H
