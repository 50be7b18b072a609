// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WAVESURFERCONVERTER_H
#define WAVESURFERCONVERTER_H

#include "conversionjob.h"
#include "conversionlines.h"
#include "dravoltdocument.h"
#include "h5document.h"
#include "stimuluslibrary.h"
#include "sweeppreview.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <limits>
#include <vector>

class ConversionFailure;
namespace platform {
struct FileStatus;
}
struct WaveSurferHeaderLayout;
struct WaveSurferHeaderTables;

// The recording being converted, as read from its header and sweeps. Entry i
// of the four channel tables describes one channel, whose raw samples are row
// i of every sweep's analogScans.
struct RecordingDescription
{
    double sampleRate = 0.0;
    int numberOfChannels = 0;
    QStringList channelNames;
    QStringList channelUnits;
    QVector<double> channelScales;
    QVector<QVector<double>> scalingCoefficients;
    // The active digital inputs, when they are converted, in channel order:
    // entry b is bit b of every sweep's digitalScans.
    QStringList digitalChannelNames;
    // As stored, for the notes: the version text, the rate before any
    // correction, and whether the values were scaled with the recording's
    // own coefficients.
    QString version;
    double storedSampleRate = 0.0;
    bool calibrated = false;
    // Sweeps are the trials of an early release, which stored no version:
    // version names the releases that wrote the header's layout.
    bool earlyTrials = false;

    QStringList sweepNames;
    int numberOfSweeps = 0;
    int numberOfSamples = 0;
    // The index in its sweep of each sweep's first sample written (a time
    // range leaves out those before it): the time column starts at its time.
    qint64 firstSample = 0;
    QVector<QVector<double>> sweepData;
};

// Converts WaveSurfer recordings into Dravolt documents, one path at a time.
// The window and the command line each own one; every step is reported as a
// line through the line sink and the samples written through the progress
// sink, and the result says how the file ended.
class WaveSurferConverter
{
public:
    using LineSink = std::function<void(const ConversionLine &line)>;
    // Samples written so far of the file being converted, out of total.
    using ProgressSink = std::function<void(qint64 done, qint64 total)>;

    explicit WaveSurferConverter(ConversionOptions options = ConversionOptions());
    ~WaveSurferConverter();

    WaveSurferConverter(const WaveSurferConverter &) = delete;
    WaveSurferConverter &operator=(const WaveSurferConverter &) = delete;

    void setLineSink(LineSink sink);
    void setProgressSink(ProgressSink sink);
    // For tests: called with the recording's path once the file opened is
    // found to be a regular file, before the HDF5 library opens it, so that
    // the file can be swapped meanwhile.
    void setAfterCheckHook(std::function<void(const QString &path)> hook);
    const ConversionOptions &options() const { return conversionOptions; }
    // Takes effect from the next conversion.
    void setOptions(const ConversionOptions &options) { conversionOptions = options; }

    // Converts the recording at path into the document at documentPath, or
    // next to the recording when documentPath is empty.
    ConversionResult convert(const QString &path, const QString &documentPath = QString());

    // The document's path next to the recording: only the final ".h5"
    // becomes ".dvlt".
    static QString outputPath(const QString &path);

    const RecordingDescription &recording() const { return description; }

    // The sweep asked for, as a document of the recording with the
    // request's options would hold it, brought down to the request's width;
    // reads nothing but that sweep's samples and writes nothing. Takes the
    // request's options from then on.
    SweepPreview preview(const PreviewRequest &request);

    // The converter's operations step by step, as convert() runs them, over
    // the input opened in inputDocument() and the document opened in
    // outputDocument(). convert() itself streams the sweeps in blocks; these
    // read a whole sweep and are kept for callers that work step by step.
    H5Document &inputDocument() { return h5Document; }
    DravoltDocument &outputDocument() { return dravoltDocument; }
    // Converts the recording open in inputDocument() into the document open
    // in outputDocument(). Where the recording gives nothing that can be
    // converted, throws ConversionFailure with the document unfinished; so
    // does reading a header that cannot be converted (the current group).
    void convertWaveSurfer();
    void readWaveSurferHeader();
    void readWaveSurferSweepNames();
    bool readWaveSurferSweep(QString name);
    void writeDravoltSeriesColumn();
    void writeDravoltSweep();

private:
    // What a look at a sweep's analogScans, before anything is written,
    // found: either the samples per channel it will contribute, or why it
    // cannot be converted.
    struct SweepPlan
    {
        QString name;
        // Where the samples are: a dataset in the sweep's group, or, for the
        // earliest trials, the sweep itself (a dataset in the root group ".").
        QString samplesGroup;
        QString samplesName;
        // The samples per channel written, from first on: all the sweep
        // holds unless a time range leaves some out.
        qint64 first = 0;
        qint64 samples = 0;
        // Room for one decompressed chunk when the samples are compressed,
        // and the samples per channel it spans.
        qint64 chunkCacheBytes = 0;
        qint64 chunkSamples = 0;
        // A small sweep's raw samples, read in the same look: channel after
        // channel, samples each. Empty when the sweep is read as it is written.
        std::vector<short> keptSamples;
        // Why the sweep is refused, as failureText gives it; empty when it
        // is not. Only the converter makes a line of it.
        QString reason;
        QString samplesPath() const { return samplesPathOf(samplesGroup, samplesName); }
        bool readable() const { return reason.isEmpty(); }
        // A readable sweep may still have no sample in the time range.
        bool written() const { return readable() && samples > 0; }
    };

    void appendLine(const ConversionLine &line);
    // Opens the recording in the input document. The caller closes handle,
    // the file as opened and looked at, on every path out.
    void openRecording(const QString &path, platform::FileStatus &input, int &handle);
    // Opens the recording and the document, and converts the one into the
    // other (convertWaveSurfer).
    void openAndConvert(const QString &path, const QString &documentPath);
    // The one place a failure becomes lines; returns the last one's text as
    // ConversionResult::failure keeps it.
    QString reportFailure(const QString &path, const ConversionFailure &failure,
                          const QString &documentPath = QString());
    static QString displayName(const QString &path);

    // The header's readers throw ConversionFailure of Source::Header for a
    // header that cannot be converted, reading nothing more.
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

    struct SweepTotals
    {
        int written = 0;
        qint64 longest = 0;
        // Values of every column written.
        qint64 samples = 0;
    };
    // Reads the header and looks at every sweep, the root group left open;
    // throws ConversionFailure when nothing can be converted, once each
    // refused sweep is reported.
    void planRecording(QVector<SweepPlan> &plans, SweepTotals &totals, bool keepSmallSweeps);
    void previewSweep(const PreviewRequest &request, SweepPreview &result);
    static bool numberOfSweep(const QString &name, qint64 &number);
    // A column of the document, or of the preview while one is made.
    void beginColumn(int samples, const QString &title);
    void writeColumnValues(const double *values, qint64 count);
    double sweepStartTime(const QString &name);

    // Every sweep is looked at before the document's header is written, and
    // the look opens the sweep's samples, which costs as much as converting
    // a few thousand of them. A sweep of at most keptSweepBytes of raw samples
    // is read whole in that look and kept until it is written, so that it is
    // opened once; at most keptTotalBytes are kept for a file.
    static constexpr qint64 keptSweepBytes = qint64(256) << 10;
    // Refused sweeps reported one by one; the rest of a file's are counted
    // in one line, so that a file of thousands of empty sweeps stays readable.
    static constexpr int refusedSweepsReported = 20;
    static constexpr qint64 keptTotalBytes = qint64(16) << 20;
    // The samples a file's sweeps were seen to name, by address: the group
    // and dataset that named them first. Kept as the plans' own texts rather
    // than a path made for each: a file may have tens of thousands.
    using SeenSamples = QHash<quint64, QPair<QString, QString>>;
    // Keeps a small sweep's samples when keepBytes, what may still be kept,
    // is given and holds them; they are taken from it.
    // Sweeps whose samples were seen under another name, given in seen,
    // are refused; the samples' address and name are added to it.
    SweepPlan planSweep(const QString &name, qint64 *keepBytes = nullptr, SeenSamples *seen = nullptr);
    // A dataset's path from its group and name; "." is the file's root.
    static QString samplesPathOf(const QString &group, const QString &name);
    static QString storedInPart(qint64 samples, const QString &path);
    // Points the plan at the samples of an early release's trial, unless
    // they are digital inputs only.
    void locateTrialSamples(SweepPlan &plan);
    // Keeps of a readable plan only the samples in the time range.
    void keepTimeRange(SweepPlan &plan) const;
    bool sweepSelected(const QString &name) const;
    // The ranges as the notes and lines give them: "2–7", "0.3 s to 0.7 s".
    QString sweepRangeText() const;
    QString timeRangeText() const;
    // Whether the root group holds an early release's trials.
    bool hasTrials();
    // The plan of a sweep whose samples are its digital inputs, and of one
    // whose samples are analog (its digital inputs checked when there are any).
    void planDigitalOnlySweep(SweepPlan &plan, const H5Document::DataSetLayout &layout);
    void planAnalogSweep(SweepPlan &plan, const QString &path, const H5Document::DataSetLayout &layout);
    // Why a sweep's analogScans cannot be converted, or an empty text when
    // they can; as failureText gives it, as checkDigitalScans does.
    QString analogScansProblem(const QString &name, const QString &path, const H5Document::DataSetLayout &layout) const;
    // Reads count raw samples of a sweep's row for channel, from offset, and
    // scales them with that channel's polynomial.
    void readScaledBlock(const H5Document::SampleDataSet &samples, int channel, qint64 offset, qint64 count, short *raw,
                         double *scaled) const;
    QString checkDigitalScans(const QString &name, qint64 samples);
    void scaleBlock(int channel, const short *raw, qint64 count, double *scaled) const;
    // Reads, scales and writes one sweep's columns in bounded blocks.
    void streamSweep(const SweepPlan &plan, qint64 &samplesDone, qint64 samplesTotal);
    // Writes one 0/1 column per active digital input of a sweep.
    void streamDigitalInputs(const SweepPlan &plan, qint64 &samplesDone, qint64 samplesTotal);
    // Writes one column per analog output of a sweep with what it played.
    void streamStimulus(const SweepPlan &plan, qint64 &samplesDone, qint64 samplesTotal);
    // Columns each converted sweep contributes: analog, digital, stimulus.
    int columnsPerSweep() const;
    // Reports the first refused sweeps of a file, counting them all.
    void reportRefusedSweep(const SweepPlan &plan);
    void reportRefusedSweepsBeyondLimit();
    void reportSweepOutsideTime(const SweepPlan &plan);
    [[noreturn]] void reportNothingWritten(const QVector<SweepPlan> &plans);
    // Reads the header, knowing an early release's trials.
    void readHeaderGroup();
    // The sweeps' lines of the notes.
    QStringList sweepNotes(const QVector<SweepPlan> &plans);
    // Keeps a small sweep's samples, read from samples, when keepBytes holds them.
    void keepSamples(SweepPlan &plan, const H5Document::SampleDataSet &samples, qint64 *keepBytes) const;
    // One block of a sweep's scaled samples, from those kept or read.
    void sweepBlock(const SweepPlan &plan, const H5Document::SampleDataSet *samples, int channel, qint64 offset,
                    qint64 count, short *raw, double *scaled) const;
    // "WaveSurfer file", followed by the recording's details when they are
    // asked for; the root group is current.
    QString documentNotes(const QVector<SweepPlan> &plans);
    QString recordedClock();
    QString sweepStart(const QString &name);
    QString columnTitle(int channel) const;
    // "AO0 stimulus": the name of an output's stimulus column and group.
    QString stimulusName(int channel) const;

    ConversionOptions conversionOptions;
    LineSink lineSink;
    ProgressSink progressSink;
    std::function<void(const QString &path)> afterCheckHook;
    QVector<ConversionLine> reportedLines;
    // Sweeps of the file refused so far, and left without a sample by the
    // time range.
    int refusedSweeps = 0;
    int sweepsOutsideTime = 0;

    // The documents written so far, by device and inode, with the recording
    // each belongs to. The planner decides which recordings share a document
    // before anything is written; only a written document shows that names
    // differing in case are one file where a mounted file system folds case,
    // so this last guard keeps the second from replacing the first.
    struct WrittenDocument
    {
        QString documentPath;
        QPair<quint64, quint64> recording;
        QString recordingText;
    };
    QHash<QPair<quint64, quint64>, WrittenDocument> documentsWritten;
    // Why path is refused when its document is one written earlier for
    // another recording, by the file system's answer, as failureText gives
    // it; empty otherwise.
    QString earlierDocumentInTheWay(const QString &path, const QString &documentPath) const;
    void noteDocument(const QString &path, const QString &documentPath);

    H5Document h5Document;
    DravoltDocument dravoltDocument;
    RecordingDescription description;
    // The outputs' stimuli, when they are converted.
    StimulusLibrary stimulus;
    // The file name of the recording being converted, for the notes.
    QString recordingName;
    // What the last preview's look at every sweep found, with the header
    // read then, so that the next sweep of that recording is read without
    // a new look as long as the file is the same, unchanged.
    struct PreviewLook
    {
        bool valid = false;
        QString path;
        ConversionOptions options;
        quint64 device = 0;
        quint64 index = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        QVector<SweepPlan> plans;
        SweepTotals totals;
    };
    PreviewLook previewLook;
    // The columns of the preview being made, in place of the document's.
    std::vector<ColumnReduction> *previewColumns = nullptr;
    int previewWidth = 0;
    // streamSweep's buffers for one block of raw and of scaled samples.
    std::vector<short> rawBlock;
    std::vector<double> scaledBlock;
};

#endif // WAVESURFERCONVERTER_H
