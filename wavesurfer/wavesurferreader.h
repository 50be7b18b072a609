// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WAVESURFERREADER_H
#define WAVESURFERREADER_H

#include "conversionfailure.h"
#include "conversionjob.h"
#include "h5document.h"
#include "recordingsink.h"
#include "stimuluslibrary.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>
#include <vector>

namespace platform {
struct FileStatus;
}
struct WaveSurferHeaderLayout;
struct WaveSurferHeaderTables;

// Reads WaveSurfer recordings and feeds what they hold to a RecordingSink,
// knowing nothing of where it goes: open() a recording, plan() its sweeps,
// then read() them all, or readSweep() one. Every step reports its lines
// through the line sink and its samples through the progress sink; what
// cannot be read leaves by ConversionFailure. close() lets go of the
// recording, as does the next open().
class WaveSurferReader
{
public:
    using LineSink = std::function<void(const QString &line)>;
    // Samples read so far, out of total.
    using ProgressSink = std::function<void(qint64 done, qint64 total)>;

    explicit WaveSurferReader(ConversionOptions options = ConversionOptions());
    ~WaveSurferReader();

    WaveSurferReader(const WaveSurferReader &) = delete;
    WaveSurferReader &operator=(const WaveSurferReader &) = delete;

    void setLineSink(LineSink sink) { lineSink = std::move(sink); }
    void setProgressSink(ProgressSink sink) { progressSink = std::move(sink); }
    // For tests: called with the recording's path once the file opened is
    // found to be a regular file, before the HDF5 library opens it, so that
    // the file can be swapped meanwhile.
    void setAfterCheckHook(std::function<void(const QString &path)> hook) { afterCheckHook = std::move(hook); }
    const ConversionOptions &options() const { return conversionOptions; }
    // Takes effect from the next plan().
    void setOptions(const ConversionOptions &options) { conversionOptions = options; }

    // Opens the recording at path; input is the file as opened and looked at.
    void open(const QString &path, platform::FileStatus &input);
    // Reads the header and looks at every sweep. Small sweeps' samples are
    // read in that look when keepSmallSweeps, to be given without a second
    // opening. Throws when nothing can be converted, once each sweep
    // refused is reported.
    void plan(bool keepSmallSweeps);
    // Takes up the last plan again, of the same recording opened anew and
    // found unchanged.
    void resumePlan();
    // Gives every sweep planned to sink, and the recording's facts.
    void read(RecordingSink &sink);
    // Gives the sweep at position among those given to sink, alone.
    void readSweep(int position, RecordingSink &sink);
    // The position among the sweeps given of the sweep at position, or of
    // the first numbered at least number when number is not negative (the
    // last when none is); clamped to the sweeps given.
    int sweepPosition(int position, qint64 number) const;
    void close() noexcept;
    // Sweeps of the recording refused in the last plan.
    int sweepsRefused() const { return refusedSweeps; }

    // The recording's name for lines: its file name, or the path as given
    // when that names none.
    static QString displayName(const QString &path);

private:
    // The recording being read, as its header describes it. Entry i of the
    // four channel tables describes one channel, whose raw samples are row
    // i of every sweep's analogScans.
    struct Description
    {
        double sampleRate = 0.0;
        int numberOfChannels = 0;
        QStringList channelNames;
        QStringList channelUnits;
        QVector<double> channelScales;
        QVector<QVector<double>> scalingCoefficients;
        // The active digital inputs, when they are converted, in channel
        // order: entry b is bit b of every sweep's digitalScans.
        QStringList digitalChannelNames;
        // As stored: the version text, the rate before any correction, and
        // whether the values are scaled with the recording's own
        // coefficients.
        QString version;
        double storedSampleRate = 0.0;
        bool calibrated = false;
        // Sweeps are the trials of an early release, which stored no
        // version: version names the releases that wrote the header's layout.
        bool earlyTrials = false;
        QStringList sweepNames;
        // The index in its sweep of each sweep's first sample given (a time
        // range leaves out those before it).
        qint64 firstSample = 0;
    };

    // What a look at a sweep's analogScans, before anything is given,
    // found: either the samples per channel it will contribute, or why it
    // cannot be converted.
    struct SweepPlan
    {
        QString name;
        // The samples per channel given, from first on: all the sweep holds
        // unless a time range leaves some out.
        qint64 first = 0;
        qint64 samples = 0;
        // Where the samples are: a dataset in the sweep's group, or, for the
        // earliest trials, the sweep itself (a dataset in the root group ".").
        QString samplesGroup;
        QString samplesName;
        // Room for one decompressed chunk when the samples are compressed,
        // and the samples per channel it spans.
        qint64 chunkCacheBytes = 0;
        qint64 chunkSamples = 0;
        // A small sweep's raw samples, read in the same look: channel after
        // channel, samples each. Empty when the sweep is read as it is given.
        std::vector<short> keptSamples;
        // Why the sweep is refused, from the ConversionFailure its look
        // threw; refused is false when it is not.
        bool refused = false;
        QString refusal;
        QString samplesPath() const { return samplesPathOf(samplesGroup, samplesName); }
        bool readable() const { return !refused; }
        // A readable sweep may still have no sample in the time range.
        bool written() const { return readable() && samples > 0; }
    };

    struct SweepTotals
    {
        int written = 0;
        qint64 longest = 0;
        // Values of every column given.
        qint64 samples = 0;
    };

    void appendLine(const QString &line);
    // The number that ends a sweep's name (sweep_0007 is 7), if it ends in one.
    static std::optional<qint64> sweepNumber(const QString &name);

    // The header's readers throw ConversionFailure of Source::Header for a
    // header that cannot be converted, reading nothing more.
    void readHeader();
    QString readVersion();
    const WaveSurferHeaderLayout &findLayout();
    WaveSurferHeaderTables readTables(const WaveSurferHeaderLayout &layout);
    void checkChannelTable(const char *name);
    void checkTexts(const char *name, const H5Document::DataSetLayout &declared);
    QStringList readChannelTexts(const char *name);
    QVector<double> readChannelValues(const char *name);
    QVector<QVector<double>> readCoefficientRows(const char *name);
    QVector<int> selectActiveChannels(const WaveSurferHeaderLayout &layout, const WaveSurferHeaderTables &tables);
    QVector<QVector<double>> coefficientsOfActive(const WaveSurferHeaderTables &tables, const QVector<int> &active);
    QStringList readDigitalChannels(const WaveSurferHeaderLayout &layout, const WaveSurferHeaderTables &tables);
    void checkSampleRate(const WaveSurferHeaderLayout &layout, double stored, double rate, const QString &version);
    void checkScaling(const WaveSurferHeaderLayout &layout, const WaveSurferHeaderTables &tables,
                      const QVector<int> &active, const QVector<QVector<double>> &coefficients);
    [[noreturn]] static void inconsistentHeader(const QString &what);
    [[noreturn]] static void implausibleHeader(const QString &what);
    // Reads the header, knowing an early release's trials.
    void readHeaderGroup();
    // Whether the root group holds an early release's trials.
    bool hasTrials();
    void readSweepNames();

    // Every sweep is looked at before anything is given, and the look opens
    // the sweep's samples, which costs as much as reading a few thousand of
    // them. A sweep of at most keptSweepBytes of raw samples is read whole
    // in that look and kept until it is given, so that it is opened once; at
    // most keptTotalBytes are kept for a file.
    static constexpr qint64 keptSweepBytes = qint64(256) << 10;
    static constexpr qint64 keptTotalBytes = qint64(16) << 20;
    // Refused sweeps reported one by one; the rest of a file's are counted
    // in one line, so that a file of thousands of empty sweeps stays readable.
    static constexpr int refusedSweepsReported = 20;
    // The samples a file's sweeps were seen to name, by address: the group
    // and dataset that named them first. Kept as the plans' own texts rather
    // than a path made for each: a file may have tens of thousands.
    using SeenSamples = QHash<quint64, QPair<QString, QString>>;
    // Keeps a small sweep's samples when keepBytes, what may still be kept,
    // is given and holds them; they are taken from it.
    // Sweeps whose samples were seen under another name, given in seen,
    // are refused; the samples' address and name are added to it.
    SweepPlan planSweep(const QString &name, qint64 *keepBytes, SeenSamples *seen);
    // A dataset's path from its group and name; "." is the file's root.
    static QString samplesPathOf(const QString &group, const QString &name);
    static ConversionFailure storedInPart(qint64 samples, const QString &path);
    // Points the plan at the samples of an early release's trial, unless
    // they are digital inputs only.
    void locateTrialSamples(SweepPlan &plan);
    // Keeps of a readable plan only the samples in the time range.
    void keepTimeRange(SweepPlan &plan) const;
    bool sweepSelected(const QString &name) const;
    // The ranges as the notes and lines give them: "2–7", "0.3 s to 0.7 s".
    QString sweepRangeText() const;
    QString timeRangeText() const;
    // The checks of a sweep's look: each throws ConversionFailure, with the
    // reason as failureText gives it, for a sweep that cannot be converted.
    void planDigitalOnlySweep(SweepPlan &plan, const H5Document::DataSetLayout &layout);
    void planAnalogSweep(SweepPlan &plan, const QString &path, const H5Document::DataSetLayout &layout);
    void checkAnalogScans(const QString &name, const QString &path, const H5Document::DataSetLayout &layout) const;
    void checkDigitalScans(const QString &name, qint64 samples);
    [[noreturn]] static void refuseSweep(const QString &reason);
    // Keeps a small sweep's samples, read from samples, when keepBytes holds them.
    void keepSamples(SweepPlan &plan, const H5Document::SampleDataSet &samples, qint64 *keepBytes) const;

    // Columns each sweep given contributes: analog, digital, stimulus.
    int columnsPerSweep() const;
    RecordingFacts recordingFacts() const;
    SweepFacts sweepFacts(const SweepPlan &plan, int index, bool startTime);
    static LeftOutSweep leftOutFacts(const SweepPlan &plan);
    // Gives one sweep's columns in bounded blocks.
    void giveSweep(const SweepPlan &plan, RecordingSink &sink, qint64 &samplesDone);
    void streamAnalog(const SweepPlan &plan, RecordingSink &sink, qint64 &samplesDone);
    void streamDigitalInputs(const SweepPlan &plan, RecordingSink &sink, qint64 &samplesDone);
    void streamStimulus(const SweepPlan &plan, RecordingSink &sink, qint64 &samplesDone);
    void progress(qint64 samplesDone) const;
    // One block of a sweep's raw samples for channel, from those kept or read.
    const short *rawSamples(const SweepPlan &plan, const H5Document::SampleDataSet *samples, int channel, qint64 offset,
                            qint64 count);
    // Reports the first refused sweeps of a file, counting them all.
    void reportRefusedSweep(const SweepPlan &plan);
    void reportRefusedSweepsBeyondLimit();
    void reportSweepOutsideTime(const SweepPlan &plan);
    [[noreturn]] void reportNothingWritten();
    // The optional facts: left out when they cannot be read.
    QVector<double> recordedClock();
    double sweepStartTime(const QString &name);

    ConversionOptions conversionOptions;
    LineSink lineSink;
    ProgressSink progressSink;
    std::function<void(const QString &path)> afterCheckHook;
    // Sweeps of the file refused so far, and left without a sample by the
    // time range.
    int refusedSweeps = 0;
    int sweepsOutsideTime = 0;

    H5Document h5Document;
    // The recording as opened, closed by close().
    int handle = -1;
    QString recordingPath;
    Description description;
    // The outputs' stimuli, when they are converted.
    StimulusLibrary stimulus;
    QVector<double> clockFields;
    QVector<SweepPlan> plans;
    SweepTotals totals;
    // Buffers for one block of raw and of scaled samples, reused by every
    // sweep: a new pair for each sweep cost its allocation and page faults
    // every time.
    std::vector<short> rawBlock;
    std::vector<double> scaledBlock;
};

#endif // WAVESURFERREADER_H
