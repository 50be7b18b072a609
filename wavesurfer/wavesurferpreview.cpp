// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferconverter.h"

#include "filesystem.h"
#include "h5failure.h"

#include <QScopeGuard>

#include <algorithm>

SweepPreview WaveSurferConverter::preview(const PreviewRequest &request)
{
    conversionOptions = request.options;
    reportedLines.clear();
    refusedSweeps = 0;
    sweepsOutsideTime = 0;
    recordingName.clear();
    SweepPreview result;
    result.recording = request.recording;
    std::vector<ColumnReduction> columns;
    {
        // Nothing of the recording stays open, however the preview ends.
        const auto closeAll = qScopeGuard([this] {
            h5Document.closeAll();
            previewColumns = nullptr;
        });
        previewColumns = &columns;
        previewWidth = std::max(1, std::min(request.width, maximumPreviewColumns));
        try {
            H5FailureScope::run([&] { previewSweep(request, result); });
        } catch (const ConversionFailure &failure) {
            reportFailure(request.recording, failure);
            result.strips.clear();
        }
    }
    if (result.strips.isEmpty()) {
        QStringList failures;
        for (const QString &line : qAsConst(reportedLines)) {
            if (lineKind(line) == LineKind::Failure)
                failures << line;
        }
        result.failure = (failures.isEmpty() ? reportedLines : failures).join(QLatin1Char('\n'));
        if (result.failure.isEmpty())
            result.failure = failureLine(QStringLiteral("nothing to preview in ") + displayName(request.recording));
    }
    return result;
}

// The sweep goes the way of the document's columns: the same reading, the
// same scaling, the same sweeps left out.
void WaveSurferConverter::previewSweep(const PreviewRequest &request, SweepPreview &result)
{
    platform::FileStatus input;
    PreviewLook &look = previewLook;
    const bool looked = look.valid && look.path == request.recording && look.options == conversionOptions;
    look.valid = false;
    int handle = -1;
    const auto closeHandle = qScopeGuard([&handle] { platform::closeHandle(handle); });
    openRecording(request.recording, input, handle);
    if (looked && input.device == look.device && input.index == look.index
        && input.modifiedSeconds == look.modifiedSeconds && input.modifiedNanoseconds == look.modifiedNanoseconds) {
        h5Document.openGroup(QStringLiteral("/"));
    } else {
        look.plans.clear();
        planRecording(look.plans, look.totals, false);
        look.path = request.recording;
        look.options = conversionOptions;
        look.device = input.device;
        look.index = input.index;
        look.modifiedSeconds = input.modifiedSeconds;
        look.modifiedNanoseconds = input.modifiedNanoseconds;
    }
    const QVector<SweepPlan> &plans = look.plans;
    const SweepTotals &totals = look.totals;
    QVector<int> written;
    for (int index = 0; index < plans.size(); ++index) {
        if (plans[index].written())
            written << index;
    }
    int position = std::max(0, std::min(request.position, int(written.size()) - 1));
    if (request.number >= 0) {
        position = written.size() - 1;
        for (int candidate = 0; candidate < written.size(); ++candidate) {
            qint64 number = -1;
            if (numberOfSweep(plans[written[candidate]].name, number) && number >= request.number) {
                position = candidate;
                break;
            }
        }
    }
    const SweepPlan &plan = plans[written[position]];
    result.position = position;
    result.sweepCount = written.size();
    if (!numberOfSweep(plan.name, result.number))
        result.number = -1;
    result.name = plan.name;
    result.startTime = sweepStartTime(plan.name);
    result.sampleRate = description.sampleRate;
    result.firstSample = plan.first;
    result.samples = plan.samples;
    result.samplesPerColumn = ColumnReduction::samplesPerColumn(plan.samples, previewWidth);

    qint64 done = 0;
    streamSweep(plan, done, totals.samples);
    streamStimulus(plan, done, totals.samples);
    h5Document.closeGroup();
    // Valid only once the sweep was read as the look said.
    look.valid = true;

    const auto addStrip = [&](PreviewStrip::Kind kind, const QString &name, const QString &units) {
        ColumnReduction &reduced = (*previewColumns)[size_t(result.strips.size())];
        PreviewStrip strip;
        strip.kind = kind;
        strip.name = name;
        strip.units = units;
        strip.minima = reduced.minima;
        strip.maxima = reduced.maxima;
        result.strips << strip;
    };
    // Values not calibrated are in no unit a channel names.
    for (int channel = 0; channel < description.numberOfChannels; ++channel)
        addStrip(PreviewStrip::Analog, description.channelNames.at(channel),
                 description.calibrated ? description.channelUnits.at(channel)
                                        : QStringLiteral("counts, not calibrated"));
    for (const QString &input : qAsConst(description.digitalChannelNames))
        addStrip(PreviewStrip::Digital, input, QString());
    for (int channel = 0; channel < stimulus.channelCount(); ++channel)
        addStrip(PreviewStrip::Stimulus, stimulusName(channel), stimulus.channelUnits(channel));
}

void WaveSurferConverter::beginColumn(int samples, const QString &title)
{
    if (previewColumns)
        previewColumns->emplace_back(samples, previewWidth);
    else
        dravoltDocument.beginDravoltDoubleColumn(samples, title);
}

void WaveSurferConverter::writeColumnValues(const double *values, qint64 count)
{
    if (previewColumns)
        previewColumns->back().add(values, count);
    else
        dravoltDocument.writeDravoltValues(values, count);
}
