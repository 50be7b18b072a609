// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERSIONWORKER_H
#define CONVERSIONWORKER_H

#include <QString>

#include <functional>

// The worker process of the conversion engine: converts the recordings it is
// sent on its standard input, or reads the previews it is asked for, and
// reports on its standard output (the messages are described in
// workermessages.h). Both front ends are also the
// worker: their main() hands over to run() when isRequested().
namespace ConversionWorker {

// The argument that starts a front end's executable as a worker.
extern const char argument[];

bool isRequested(int argc, char *argv[]);

// Where a recording's conversion is when the test hook is called.
enum class Stage {
    // Its document is open and its first samples are written.
    Writing,
    // Its last samples are written; the document is about to be finished
    // and put in place, and a stop waits for that.
    Finishing,
    // A preview of it is about to be read.
    Previewing,
};

// Work done in the worker while a recording converts. Only test workers
// set it.
using TestHook = std::function<void(const QString &recording, Stage stage)>;

// The worker's whole life; returns its exit status.
int run(int argc, char *argv[], const TestHook &testHook = TestHook());

} // namespace ConversionWorker

#endif // CONVERSIONWORKER_H
