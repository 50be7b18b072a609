// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERSIONJOB_H
#define CONVERSIONJOB_H

#include <QString>
#include <QStringList>

#include <limits>

// Choices that change what a document holds or where it goes. The defaults
// give the standard document of a recording, next to it.
struct ConversionOptions
{
    // Each active digital input becomes a 0/1 column after its sweep's
    // analog columns.
    bool includeDigitalInputs = false;
    // The notes list what the recording says of itself after "WaveSurfer
    // file": when it was made, how its values were scaled, when each sweep
    // started.
    bool includeRecordingDetails = false;
    // Each sweep gets, after its inputs, a column per analog output with
    // what that output played, rebuilt from the header's stimulus library.
    bool includeStimulus = false;
    // Only sweeps whose number, the digits that end their name, lies from
    // firstSweep to lastSweep (both included) are converted.
    bool selectSweeps = false;
    qint64 firstSweep = 0;
    qint64 lastSweep = std::numeric_limits<qint64>::max();
    // Of each sweep converted, only the samples k with timeFrom <= k / rate
    // < timeTo, in seconds at the rate the clock ran at.
    bool selectTime = false;
    double timeFrom = 0.0;
    double timeTo = std::numeric_limits<double>::infinity();
    // What is written: the Dravolt document, an NWB file beside its place
    // (NAME.nwb), or both from one reading of the recording. Neither means
    // the document.
    bool writeDravolt = true;
    bool writeNwb = false;
    // The person's details of the NWB file, as JSON (see nwb::Metadata);
    // empty: none.
    QString nwbMetadata;
};

// Every field: a field added above is added here too.
inline bool operator==(const ConversionOptions &a, const ConversionOptions &b)
{
    return a.includeDigitalInputs == b.includeDigitalInputs && a.includeRecordingDetails == b.includeRecordingDetails
        && a.includeStimulus == b.includeStimulus && a.selectSweeps == b.selectSweeps && a.firstSweep == b.firstSweep
        && a.lastSweep == b.lastSweep && a.selectTime == b.selectTime && a.timeFrom == b.timeFrom
        && a.timeTo == b.timeTo && a.writeDravolt == b.writeDravolt && a.writeNwb == b.writeNwb
        && a.nwbMetadata == b.nwbMetadata;
}

// One recording to convert.
struct ConversionJob
{
    QString recording;
    // Empty: next to the recording.
    QString document;
    // How the engine's own lines name the recording.
    QString name;
    ConversionOptions options;
};

// What the conversion of one recording came to.
struct ConversionResult
{
    bool converted = false;
    // The document written; empty when none was.
    QString documentPath;
    // Every line reported for the recording, in order.
    QStringList lines;
    // Sweeps refused in a recording that was converted nonetheless.
    int sweepsLeftOut = 0;
    // Why it was not converted: what failed and why, as failureText gives
    // it (a failure of the older form, its whole line); empty when it was.
    QString failure;
};

// The document's path next to the recording: only the final ".h5" becomes
// ".dvlt".
QString documentPathNextTo(const QString &recording);

// The NWB file that goes with a document: its ".dvlt" becomes ".nwb".
QString nwbPathFor(const QString &document);

#endif // CONVERSIONJOB_H
