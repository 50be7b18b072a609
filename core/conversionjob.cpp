// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionjob.h"

QString documentPathNextTo(const QString &recording)
{
    const QString suffix = QStringLiteral(".h5");
    // "run.h5" gives "run.dvlt" and "run" gives "run.dvlt"; the match is case-sensitive, so
    // "run.H5" gives "run.H5.dvlt".
    const QString base = recording.endsWith(suffix) ? recording.chopped(suffix.size()) : recording;
    return base + QStringLiteral(".dvlt");
}

QString nwbPathFor(const QString &document)
{
    const QString suffix = QStringLiteral(".dvlt");
    // "a.dvlt" gives "a.nwb"; a path without ".dvlt" gets ".nwb" added.
    const QString base = document.endsWith(suffix) ? document.chopped(suffix.size()) : document;
    return base + QStringLiteral(".nwb");
}
