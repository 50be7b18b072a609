// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NWBFILES_H
#define NWBFILES_H

#include <QString>
#include <QStringList>
#include <QTest>
#include <QVector>

// The NWB validator (DRAV_NWB_VALIDATOR: ../shared/nwb/validate.py from the
// checkout), or an empty text with why in missing.
QString nwbValidator(QString &missing);

// Sets validator to the validator's path; without it, the test fails under
// CI, so that a run that lost it cannot look green, and is skipped with the
// reason elsewhere. A Windows build's tests, run where the validator cannot
// run, check the rest without it.
#ifdef DRAV_NWB_VALIDATOR_ELSEWHERE
#define REQUIRE_NWB_VALIDATOR(validator) (validator) = QString()
#else
#define REQUIRE_NWB_VALIDATOR(validator) \
    do { \
        QString missingValidator; \
        (validator) = nwbValidator(missingValidator); \
        if ((validator).isEmpty()) { \
            if (!qEnvironmentVariableIsEmpty("CI")) \
                QFAIL(qPrintable(missingValidator)); \
            QSKIP(qPrintable(missingValidator)); \
        } \
    } while (false)
#endif

// Fails the test unless the validator finds file valid.
#define VERIFY_NWB_VALID(validator, file) \
    do { \
        if (!(validator).isEmpty()) { \
            const QString nwbErrors = nwbValidationErrors((validator), (file)); \
            QVERIFY2(nwbErrors.isEmpty(), qPrintable(nwbErrors)); \
        } \
    } while (false)

// What the validator said of file: empty when it found nothing wrong, else
// its output.
QString nwbValidationErrors(const QString &validator, const QString &file);

// A series as the file holds it, read with the HDF5 library.
struct NwbSeries
{
    QString type;
    QString unit;
    QString description;
    QString stimulusDescription;
    // int16, float32 or uint8.
    QString storedType;
    double conversion = 0.0;
    double offset = 0.0;
    double resolution = 0.0;
    double startingTime = 0.0;
    double rate = 0.0;
    qint64 sweepNumber = -1;
    // Where the electrode link points; empty without one.
    QString electrode;
    QVector<double> stored;
    // Chunked and deflated.
    bool compressed = false;

    // stored * conversion + offset
    QVector<double> values() const;
};

NwbSeries readNwbSeries(const QString &file, const QString &path);
// The names in a group; none when it is missing.
QStringList nwbNames(const QString &file, const QString &group);
// A text dataset or attribute ("path" or "path@attribute"), its texts.
QStringList nwbTexts(const QString &file, const QString &path);

struct NwbRecordingRow
{
    QString electrode;
    int stimulusStart = 0;
    int stimulusCount = 0;
    QString stimulus;
    int responseStart = 0;
    int responseCount = 0;
    QString response;
};

QVector<NwbRecordingRow> readNwbRecordings(const QString &file);
// The rows of a ragged region column (its values split by its index) and the
// path of the table it refers to.
QVector<QVector<qint64>> readNwbRegion(const QString &file, const QString &column, QString *table = nullptr);

#endif // NWBFILES_H
