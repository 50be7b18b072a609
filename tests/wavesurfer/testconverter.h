// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TESTCONVERTER_H
#define TESTCONVERTER_H

#include "dravoltreader.h"
#include "h5writer.h"
#include "recordingwriter.h"
#include "testfiles.h"
#include "wavesurferconverter.h"

#include <QFile>
#include <QMetaType>
#include <QStringList>

#include <functional>

// The last line of a conversion that went well.
const QString success = QStringLiteral("Successfully converted file to new Dravolt file");

// A change to the plan of a table row's recording.
using PlanChange = std::function<void(RecordingPlan &)>;
Q_DECLARE_METATYPE(PlanChange)

// What stands where a document is about to be written: a failed conversion
// must leave it as it is.
const QByteArray olderDocument("older document");

// Where a generated sweep keeps its samples.
inline QString scansOf(const GeneratedSweep &sweep)
{
    return QLatin1Char('/') + sweep.name + QStringLiteral("/analogScans");
}

// Stores every sweep's samples again, in chunks of chunk (channels, samples;
// 0: the whole extent) through the filters of compression, as an archive
// repacked to save space is.
inline void compressSweeps(const QString &path, const RecordingPlan &plan, const QVector<hsize_t> &chunk,
                           const H5Writer::Compression &compression)
{
    H5Writer writer(path, H5Writer::Mode::Append);
    for (const GeneratedSweep &sweep : plan.sweeps)
        writer.compress(scansOf(sweep), chunk, compression);
}

// A converter as a front end holds one: it collects the lines reported and
// counts the files converted.
struct TestConverter
{
    explicit TestConverter(const ConversionOptions &options = ConversionOptions())
        : converter(options)
    {
        converter.setLineSink([this](const ConversionLine &line) { lines << line.text; });
    }

    bool convertFile(const QString &path)
    {
        const ConversionResult result = converter.convert(path);
        if (result.converted)
            ++converted;
        return result.converted;
    }

    WaveSurferConverter converter;
    QStringList lines;
    int converted = 0;
};

// One recording converted: the result, the lines given to the line sink,
// and what is at the recording's document path afterwards (an older
// document a failed conversion left as it was, too).
struct Converted
{
    ConversionResult result;
    QStringList reported;
    bool documentExists = false;
    DravoltContents document;
};

inline Converted convertRecording(const QString &path, const ConversionOptions &options = ConversionOptions())
{
    TestConverter converter(options);
    Converted converted;
    converted.result = converter.converter.convert(path);
    converted.reported = converter.lines;
    const QString document = WaveSurferConverter::outputPath(path);
    converted.documentExists = QFile::exists(document);
    if (converted.documentExists)
        converted.document = readDravoltFile(document);
    return converted;
}

#endif // TESTCONVERTER_H
