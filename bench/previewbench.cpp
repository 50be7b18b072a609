// SPDX-License-Identifier: GPL-3.0-or-later
// drav-preview-bench: times the window's preview of a sweep, asked of a
// worker as the window asks it, and reports the worker's peak memory.
// Usage: drav-preview-bench [--all-options] WORKER RECORDING WIDTH RUNS
// WORKER is a front end's executable (drav-convert); --all-options asks for
// the stimulus, the digital inputs and the details too. Each run asks for the
// first sweep, then for the next, and back, so that every answer is a new
// reading. The first figure includes the worker's start.

#include "previewengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments();
    const bool allOptions = arguments.size() > 1 && arguments[1] == QLatin1String("--all-options");
    if (allOptions)
        arguments.removeAt(1);
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: drav-preview-bench [--all-options] WORKER RECORDING WIDTH RUNS\n");
        return 2;
    }
    const int width = arguments[3].toInt();
    const int runs = std::max(1, arguments[4].toInt());
    std::vector<double> seconds;
    qint64 samples = 0;
    int strips = 0;
    {
        PreviewEngine engine;
        engine.setWorkerProgram(arguments[1], {QStringLiteral("--conversion-worker")});
        SweepPreview answer;
        QEventLoop loop;
        QObject::connect(&engine, &PreviewEngine::previewReady, &loop, [&](const SweepPreview &preview) {
            answer = preview;
            loop.quit();
        });
        for (int run = 0; run <= runs; ++run) {
            PreviewRequest request;
            request.recording = arguments[2];
            request.position = run % 2;
            request.width = width;
            request.options.includeStimulus = allOptions;
            request.options.includeDigitalInputs = allOptions;
            request.options.includeRecordingDetails = allOptions;
            QElapsedTimer timer;
            timer.start();
            engine.request(request);
            loop.exec();
            seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
            if (!answer.failure.isEmpty()) {
                std::fprintf(stderr, "drav-preview-bench: %s\n", qPrintable(answer.failure));
                return 1;
            }
            samples = answer.samples;
            strips = answer.strips.size();
        }
    }
    // The worker has ended with the engine, and was waited for.
    struct rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::vector<double> again(seconds.begin() + 1, seconds.end());
    std::sort(again.begin(), again.end());
    std::printf("samples %lld strips %d first %.4f median %.4f slowest %.4f worker_peak_mib %.1f\n",
                static_cast<long long>(samples), strips, seconds.front(), again[again.size() / 2], again.back(),
                double(usage.ru_maxrss) / 1024.0);
    return 0;
}
