// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NWBSINK_H
#define NWBSINK_H

#include "nwbmetadata.h"
#include "nwbwriter.h"
#include "recordingsink.h"

#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QVector>

namespace nwb {

// A unit as NWB names it, and the factor from the recorded unit to it:
// "mV" is volts x 1e-3, "pA" amperes x 1e-12; any other unit is kept as
// written, x 1.
struct SiUnit
{
    QString unit;
    double factor = 1.0;
};
SiUnit siUnit(const QString &units);

// Writes what a recording reader gives as an NWB file (see NwbWriter):
// each column of each sweep one series; inputs and outputs the metadata
// ties to an electrode as patch-clamp series of that electrode, grouped by
// sweep in the intracellular tables; everything else plain time series.
//
// A failure leaves as a ConversionFailure whose reason names the NWB file
// (metadata that does not fit the recording, a file that cannot be created,
// written, or whose folder cannot be synced); the file is then discarded, as
// it is when the sink is destroyed before endRecording(), which commits it.
class NwbSink : public RecordingSink
{
public:
    NwbSink(const QString &target, const Metadata &metadata);
    ~NwbSink() override;

    // Whether the file's notes list the recording's details.
    void setDetails(bool details);
    // The zone the recording's clock is read in: the metadata's, else the
    // computer's.
    QString timeZoneName() const;

    void beginRecording(const RecordingFacts &recording) override;
    void sweepLeftOut(const LeftOutSweep &sweep) override;
    void beginSweep(const SweepFacts &sweep) override;
    void beginColumn(const ColumnFacts &column) override;
    void addValues(const ColumnBlock &block) override;
    void endSweep(const SweepFacts &sweep) override;
    void endRecording() override;

private:
    // Runs work, turning a failure of the HDF5 library into the file's.
    template <typename Work> void guarded(Work work);
    void endColumn();
    QString detailNotes(const RecordingFacts &facts) const;
    FileFields sessionFields(const RecordingFacts &facts, QString *fileNotes) const;
    void addElectrodes(const RecordingFacts &facts);
    QString uniqueName(const QString &name, bool stimulus);
    SeriesFields columnFields(const ColumnFacts &column, int *electrode) const;

    QString target;
    Metadata metadata;
    QTimeZone zone;
    bool details = false;
    NwbWriter writer;
    RecordingFacts recording;
    SweepFacts sweep;

    // Per analog input and per output converted: its electrode, or -1.
    QVector<int> inputElectrode;
    QVector<int> outputElectrode;
    // Per electrode, this sweep's series (-1: none).
    QVector<int> responses;
    QVector<int> stimuli;
    QSet<QString> usedNames;
    bool columnOpen = false;
    bool countsStored = false;

    // Simultaneous rows, and the stimulus type of each.
    QVector<int> sweepRows;
    QStringList sweepStimulusTypes;
};

} // namespace nwb

#endif // NWBSINK_H
