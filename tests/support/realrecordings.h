// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef REALRECORDINGS_H
#define REALRECORDINGS_H

#include <QDir>
#include <QString>
#include <QTest>

// The folder of real WaveSurfer recordings the tests read in place
// (DRAV_REAL_RECORDINGS), or an empty text with why in missing.
inline QString realRecordingsFolder(QString &missing)
{
    const QString folder = qEnvironmentVariable("DRAV_REAL_RECORDINGS");
    if (!folder.isEmpty() && QDir(folder).exists())
        return folder;
    missing = QStringLiteral("the folder of real WaveSurfer recordings is not here (DRAV_REAL_RECORDINGS: %1)")
                  .arg(folder.isEmpty() ? QStringLiteral("not set") : folder);
    return QString();
}

// Sets folder to the real recordings' folder; without it, the test fails
// under CI, so that a run that lost the folder cannot look green, and is
// skipped with the reason elsewhere.
#define REQUIRE_REAL_RECORDINGS(folder) \
    do { \
        QString missingRecordings; \
        (folder) = realRecordingsFolder(missingRecordings); \
        if ((folder).isEmpty()) { \
            if (!qEnvironmentVariableIsEmpty("CI")) \
                QFAIL(qPrintable(missingRecordings)); \
            QSKIP(qPrintable(missingRecordings)); \
        } \
    } while (false)

#endif // REALRECORDINGS_H
