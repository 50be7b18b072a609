// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordingconversion.h"

#include "h5failure.h"
#include "wavesurferconverter.h"

RecordingConversion::RecordingConversion()
    : converter(std::make_unique<WaveSurferConverter>())
{
    // The engine syncs the documents' folders, while the next recording
    // converts, and reports each document converted once its folder is synced.
    converter->setFolderSyncLeftToCaller(true);
}

RecordingConversion::~RecordingConversion() = default;

void RecordingConversion::setLineSink(LineSink sink)
{
    converter->setLineSink(std::move(sink));
}

void RecordingConversion::setProgressSink(ProgressSink sink)
{
    converter->setProgressSink(std::move(sink));
}

ConversionResult RecordingConversion::convert(const QString &recording, const QString &document,
                                              const ConversionOptions &options)
{
    converter->setOptions(options);
    return converter->convert(recording, document);
}

SweepPreview RecordingConversion::preview(const PreviewRequest &request)
{
    return converter->preview(request);
}

void RecordingConversion::setLibraryErrorsShown(bool shown)
{
    H5FailureScope::setPrinting(shown);
}
