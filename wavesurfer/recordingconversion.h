// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RECORDINGCONVERSION_H
#define RECORDINGCONVERSION_H

#include "conversionjob.h"
#include "conversionlines.h"
#include "sweeppreview.h"

#include <QString>

#include <functional>
#include <memory>

class WaveSurferConverter;

// The conversion as the engine's worker runs it: one WaveSurferConverter for
// every recording of a run, behind a header that needs no HDF5 library, so
// that the engine compiles without it. A document converted is complete, on
// the disk and under its name; the sync of its folder, and the line that
// reports it converted, are left to the engine.
class RecordingConversion
{
public:
    using LineSink = std::function<void(const ConversionLine &line)>;
    using ProgressSink = std::function<void(qint64 done, qint64 total)>;

    RecordingConversion();
    ~RecordingConversion();

    RecordingConversion(const RecordingConversion &) = delete;
    RecordingConversion &operator=(const RecordingConversion &) = delete;

    void setLineSink(LineSink sink);
    void setProgressSink(ProgressSink sink);
    ConversionResult convert(const QString &recording, const QString &document, const ConversionOptions &options);
    SweepPreview preview(const PreviewRequest &request);

    // Whether the HDF5 library prints its own error reports on standard error.
    static void setLibraryErrorsShown(bool shown);

private:
    std::unique_ptr<WaveSurferConverter> converter;
};

#endif // RECORDINGCONVERSION_H
