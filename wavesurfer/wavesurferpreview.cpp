// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferconverter.h"

#include "conversionlines.h"
#include "filesystem.h"
#include "h5failure.h"

#include <QScopeGuard>

#include <algorithm>
#include <vector>

namespace {

// Brings each column of the sweep given down to the preview's width: its
// minimum and maximum in each pixel column.
class PreviewReducer : public RecordingSink
{
public:
    // Fills result in place through a reference, so result must outlive the reducer; preview()
    // hands it the SweepPreview it returns.
    PreviewReducer(SweepPreview &result, int width)
        : preview(result)
        , width(width)
    {
    }

    void beginRecording(const RecordingFacts &recording) override
    {
        preview.sweepCount = recording.sweepsGiven;
        preview.sampleRate = recording.sampleRate;
        // Kept for beginColumn, which picks an analog strip's units from it; until a recording
        // begins, units are taken as calibrated.
        calibrated = recording.calibrated;
    }
    void sweepLeftOut(const LeftOutSweep &) override { }
    void beginSweep(const SweepFacts &sweep) override
    {
        preview.position = sweep.index;
        preview.number = sweep.number;
        preview.name = sweep.name;
        preview.startTime = sweep.startTime;
        preview.firstSample = sweep.firstSample;
        preview.samples = sweep.samples;
        preview.samplesPerColumn = ColumnReduction::samplesPerColumn(sweep.samples, width);
    }
    void beginColumn(const ColumnFacts &column) override
    {
        // Each column gets one reduction and one strip, in the same order, so index k pairs them
        // in endRecording. addValues feeds only the last reduction, so a column's values must come
        // after its beginColumn and before the next one.
        columns.emplace_back(column.samples, width);
        PreviewStrip strip;
        switch (column.kind) {
        case ColumnFacts::Kind::Analog:
            strip.kind = PreviewStrip::Analog;
            strip.name = column.name;
            // Values not calibrated are in no unit a channel names.
            strip.units = calibrated ? column.units : QStringLiteral("counts, not calibrated");
            break;
        case ColumnFacts::Kind::Digital:
            strip.kind = PreviewStrip::Digital;
            strip.name = column.name;
            // Digital strips get no units; the reader gives digital inputs none.
            break;
        case ColumnFacts::Kind::Stimulus:
            strip.kind = PreviewStrip::Stimulus;
            strip.name = stimulusColumnName(column.name);
            strip.units = column.units;
            break;
        }
        strips << strip;
    }
    // Only the scaled values are reduced; the block's raw samples are ignored.
    void addValues(const ColumnBlock &block) override { columns.back().add(block.values, block.count); }
    void endSweep(const SweepFacts &) override { }
    // The strips, only once the whole sweep was read.
    void endRecording() override
    {
        for (int k = 0; k < strips.size(); ++k) {
            strips[k].minima = columns[size_t(k)].minima;
            strips[k].maxima = columns[size_t(k)].maxima;
        }
        // The strips reach the preview only here, so a sweep that throws partway leaves
        // preview.strips empty, which preview() treats as a failure.
        preview.strips = strips;
    }

private:
    SweepPreview &preview;
    const int width;
    bool calibrated = true;
    std::vector<ColumnReduction> columns;
    QVector<PreviewStrip> strips;
};

} // namespace

SweepPreview WaveSurferConverter::preview(const PreviewRequest &request)
{
    conversionOptions = request.options;
    // Cleared so that the failure text below comes from this preview alone.
    reportedLines.clear();
    SweepPreview result;
    result.recording = request.recording;
    {
        // Nothing of the recording stays open, however the preview ends.
        const auto closeAll = qScopeGuard([this] { reader.close(); });
        try {
            H5FailureScope::run([&] { previewSweep(request, result); });
        } catch (const ConversionFailure &failure) {
            reportFailure(request.recording, failure);
            // A failure after some strips were given still shows no partial preview.
            result.strips.clear();
        }
    }
    // Failure lines are preferred to the rest. For example, if an information line and a failure
    // line were reported, only the failure line is kept. With no lines at all, a generic line is
    // used.
    if (result.strips.isEmpty()) {
        QStringList failures;
        for (const QString &line : qAsConst(reportedLines)) {
            if (lineKind(line) == LineKind::Failure)
                failures << line;
        }
        result.failure = (failures.isEmpty() ? reportedLines : failures).join(QLatin1Char('\n'));
        if (result.failure.isEmpty())
            result.failure = failureLine(QStringLiteral("nothing to preview in ")
                                         + WaveSurferReader::displayName(request.recording));
    }
    return result;
}

// The sweep goes the way of the document's columns: the same reading, the
// same scaling, the same sweeps left out.
void WaveSurferConverter::previewSweep(const PreviewRequest &request, SweepPreview &result)
{
    platform::FileStatus input;
    PreviewLook &look = previewLook;
    // The last plan can be reused only if it was made for the same path and options, and it
    // finished.
    const bool looked = look.valid && look.path == request.recording && look.options == conversionOptions;
    // Cleared first, so that a throw while opening, planning or reading forces a fresh plan next
    // time.
    look.valid = false;
    reader.setOptions(conversionOptions);
    reader.open(request.recording, input);
    // The file is taken as unchanged only if its device, index and modification time all match
    // what was seen. Otherwise it is planned anew, keeping no small sweeps' samples.
    if (looked && input.device == look.device && input.index == look.index
        && input.modifiedSeconds == look.modifiedSeconds && input.modifiedNanoseconds == look.modifiedNanoseconds) {
        reader.resumePlan();
    } else {
        reader.plan(false);
        look.path = request.recording;
        look.options = conversionOptions;
        look.device = input.device;
        look.index = input.index;
        look.modifiedSeconds = input.modifiedSeconds;
        look.modifiedNanoseconds = input.modifiedNanoseconds;
    }
    // The width is clamped to at least 1 and at most maximumPreviewColumns. For example, a
    // requested width of 0 or -5 becomes 1.
    PreviewReducer reducer(result, std::max(1, std::min(request.width, maximumPreviewColumns)));
    // The position or sweep number is mapped to an index among the sweeps that are given.
    reader.readSweep(reader.sweepPosition(request.position, request.number), reducer);
    // Valid only once the sweep was read as the look said.
    look.valid = true;
}
