// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NWBWRITER_H
#define NWBWRITER_H

#include "dravoltdocument.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// Writes an NWB 2.7.0 file (HDF5): the file's own fields, devices,
// intracellular electrodes, time series written block by block, and the
// intracellular recordings tables that group them by sweep.
//
// The file is written as a document is: into a temporary file beside the
// target (unnamed where the file system allows), synced to the disk and
// given the target's name by close(), then its folder synced; a failed or
// abandoned file never replaces the target. Failures of the HDF5 library
// leave the writing calls as H5::Exception (the caller owns the failure
// scope); the writer is then discarded.
namespace nwb {

// Who or what was recorded. Empty fields are left out; the whole group is
// left out when every field is empty.
struct Subject
{
    QString subjectId;
    QString species;
    QString sex;
    QString age;
    QString dateOfBirth;
    QString description;

    bool isEmpty() const;
};

struct FileFields
{
    // The run's start, with its time zone: session_start_time and
    // timestamps_reference_time (every series' times count from it).
    QDateTime sessionStart;
    // Unique per file; a new UUID when empty.
    QString identifier;
    QString sessionDescription;
    // Now, with the computer's time zone, when invalid.
    QDateTime fileCreated;
    QStringList experimenters;
    QString institution;
    QString lab;
    Subject subject;
};

struct Device
{
    QString name;
    QString description;
    QString manufacturer;
};

struct Electrode
{
    QString name;
    QString description;
    // The name of a device added before.
    QString device;
};

enum class SeriesType {
    TimeSeries,
    PatchClampSeries,
    CurrentClampSeries,
    VoltageClampSeries,
    CurrentClampStimulusSeries,
    VoltageClampStimulusSeries,
};

// What a series' data are stored as: the recorded 16-bit counts (with a
// conversion and an offset to the unit), values as 32-bit floats, or 0/1 as
// bytes.
enum class Storage { Int16, Float32, UInt8 };

struct SeriesFields
{
    QString name;
    SeriesType type = SeriesType::TimeSeries;
    // Under stimulus/presentation instead of acquisition.
    bool stimulus = false;
    Storage storage = Storage::Float32;
    // The values the series will be given.
    qint64 length = 0;
    // value in unit = stored * conversion + offset
    QString unit;
    double conversion = 1.0;
    double offset = 0.0;
    // The smallest meaningful difference in unit; -1 when unknown.
    double resolution = -1.0;
    // Seconds from sessionStart to the first value, and values per second.
    double startingTime = 0.0;
    double rate = 1.0;
    QString description;
    QString comments;
    // Patch-clamp series only: the electrode's name (added before), the
    // stimulus' description, the sweep's number (-1: none).
    QString electrode;
    QString stimulusDescription;
    qint64 sweepNumber = -1;
};

// Deflate level of the series' data: level 1 compresses recorded counts
// nearly as well as level 6 in a fraction of the time (bench/README.md).
constexpr int deflateLevel = 1;

class NwbWriter
{
public:
    NwbWriter();
    ~NwbWriter();

    NwbWriter(const NwbWriter &) = delete;
    NwbWriter &operator=(const NwbWriter &) = delete;

    // Creates the temporary file for path and writes the file's fields.
    DocumentResult open(const QString &path, const FileFields &fields);
    bool isOpen() const;

    // The file's notes, written when it is closed.
    void setNotes(const QString &notes);

    void addDevice(const Device &device);
    void addElectrode(const Electrode &electrode);

    // Begins a series of fields.length values, given by the append calls in
    // order (counts for Int16 storage, values otherwise), until endSeries().
    // Returns its number, by which the tables name it.
    int beginSeries(const SeriesFields &fields);
    void appendCounts(const short *counts, qint64 count);
    void appendValues(const double *values, qint64 count);
    void endSeries();

    // A row of the intracellular recordings table: an electrode's stimulus
    // and response series (-1 for none; one of them at least). Returns the
    // row's index.
    int addIntracellularRecording(const QString &electrode, int stimulusSeries, int responseSeries);
    // A row of the simultaneous recordings table grouping rows of the one
    // above (a sweep); returns its index.
    int addSimultaneousRecording(const QVector<int> &recordings);
    // A row of the sequential recordings table grouping rows of the one
    // above, with the type of stimulus they share.
    void addSequentialRecording(const QVector<int> &simultaneousRecordings, const QString &stimulusType);

    // Writes the tables and commits the file (see DravoltDocument's
    // closeDravoltFile()). The file is closed either way.
    DocumentResult close();
    // After a failed close(): the file took its name, but its folder could
    // not be synced.
    bool isInPlace() const;
    // Abandons the file: nothing of it reaches the target.
    void discard();

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace nwb

#endif // NWBWRITER_H
