#ifndef WAVESURFERCONVERTER_H
#define WAVESURFERCONVERTER_H

#include "dravoltdocument.h"
#include "h5document.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Converts WaveSurfer recordings into Dravolt documents. It holds the
// recording description and both documents, and reports every step as a line
// through appendLine(): the window appends the lines to its text, the command
// line prints them. Both front ends run this one code path.
class WaveSurferConverter
{
public:
    WaveSurferConverter();
    virtual ~WaveSurferConverter();

    WaveSurferConverter(const WaveSurferConverter &) = delete;
    WaveSurferConverter &operator=(const WaveSurferConverter &) = delete;

    // Converts the recording at path into a document next to it. True when a
    // complete document was written.
    bool convertFile(const QString &path);

    bool convertWaveSurfer();
    bool readWaveSurferHeader();
    bool checkForH5Error();
    void readWaveSurferSweepNames();
    bool readWaveSurferSweep(QString name);
    void writeDravoltSeriesColumn();
    void writeDravoltSweep();

    // The document's path: only the final ".h5" becomes ".dvlt".
    static QString outputPath(const QString &path);

    int filesConverted() const { return numberOfFilesConverted; }

protected:
    virtual void appendLine(const QString &line) = 0;
    // Samples written so far of the file being converted, out of total.
    virtual void reportProgress(qint64 done, qint64 total);

    // Reads the counter of converted files from the settings store.
    void readFilesConvertedCounter();

    H5Document h5Document;
    DravoltDocument dravoltDocument;

    double sampleRate = 0.0;
    int numberOfChannels = 0;
    QStringList channelNames;
    QStringList channelUnits;
    QVector<double> channelScales;
    QVector<QVector<double>> scalingCoefficients;

    QStringList sweepNames;
    int numberOfSweeps = 0;
    int numberOfSamples = 0;
    QVector<QVector<double>> sweepData;

    int numberOfFilesConverted = 0;

private:
    // What a look at a sweep's analogScans, before anything is written,
    // found: either the samples per channel it will contribute, or why it
    // cannot be converted.
    struct SweepPlan
    {
        QString name;
        qint64 samples = 0;
        QString reason;
        bool readable() const { return reason.isEmpty(); }
    };

    SweepPlan planSweep(const QString &name);
    // Reads count raw samples of the current dataset's row for channel, from
    // offset, and scales them with that channel's polynomial.
    void readScaledBlock(int channel, qint64 offset, qint64 count, short *raw, double *scaled);
    // Reads, scales and writes one sweep's columns in bounded blocks.
    void streamSweep(const SweepPlan &plan, qint64 &samplesDone, qint64 samplesTotal);
    QString columnTitle(int channel) const;
    void countConvertedFile();
    void reportLibraryFailure(const QString &path, const H5::Exception &exception);
};

#endif // WAVESURFERCONVERTER_H
