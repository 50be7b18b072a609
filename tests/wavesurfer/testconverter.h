#ifndef TESTCONVERTER_H
#define TESTCONVERTER_H

#include "wavesurferconverter.h"

#include <QStringList>

// Collects the lines a conversion reports and opens up the recording
// description for inspection.
class TestConverter : public WaveSurferConverter
{
public:
    QStringList lines;

    using WaveSurferConverter::channelNames;
    using WaveSurferConverter::channelScales;
    using WaveSurferConverter::channelUnits;
    using WaveSurferConverter::dravoltDocument;
    using WaveSurferConverter::h5Document;
    using WaveSurferConverter::numberOfChannels;
    using WaveSurferConverter::numberOfFilesConverted;
    using WaveSurferConverter::numberOfSamples;
    using WaveSurferConverter::numberOfSweeps;
    using WaveSurferConverter::sampleRate;
    using WaveSurferConverter::scalingCoefficients;
    using WaveSurferConverter::sweepData;
    using WaveSurferConverter::sweepNames;

protected:
    void appendLine(const QString &line) override { lines << line; }
};

#endif // TESTCONVERTER_H
