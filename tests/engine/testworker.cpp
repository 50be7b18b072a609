// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion worker of the engine's and the window's tests. A recording
// whose file name starts with one of the words below ends the worker that way
// while it converts, once its document is open and its first samples are
// written, or before its preview is read, or ("slowfinish") takes a second to finish once its last samples
// are written, or ("junk") writes what looks like frames and text on standard
// output as a library might, or ("held") waits, once its first samples are
// written, until a file of its name with ".go" added appears, so that a test
// sees the conversion going on however loaded the machine; every other
// recording converts as in the front ends' worker. Every worker writes on
// standard output as it starts, as a library might as it is loaded, before
// the worker takes its standard output.
// Only this executable can do so: it is built with the tests and never
// installed.

#include "conversionworker.h"

#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using ConversionWorker::Stage;

namespace {

// Once flushed at once, once left in the buffer: what looks like a frame and
// what a library prints.
const bool writtenAtLoad = [] {
    std::cout << std::string("\0\0\0\x05\x41\0\0\0\x01", 9) << std::flush;
    std::fputs("a library's greeting as it is loaded\n", stdout);
    std::fwrite("\xff\xff\xff\xff", 1, 4, stdout);
    return true;
}();

} // namespace

int main(int argc, char *argv[])
{
    return ConversionWorker::run(argc, argv, [](const QString &recording, Stage stage) {
        const QString name = QFileInfo(recording).fileName();
        if (stage == Stage::Finishing) {
            if (name.startsWith("slowfinish"))
                std::this_thread::sleep_for(std::chrono::seconds(1));
            return;
        }
        if (name.startsWith("held")) {
            while (stage == Stage::Writing && !QFileInfo::exists(recording + ".go"))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (name.startsWith("junk")) {
            std::printf("HDF5-DIAG: a library's own report\n");
            std::fflush(stdout);
            std::cout << std::string("\0\0\0\0\0\0\0\x05\x41", 9) << std::flush;
            std::fwrite("\xff\xff\xff\xff", 1, 4, stdout);
            std::fflush(stdout);
        } else if (name.startsWith("segfault"))
#ifdef Q_OS_WIN
            // The system's own fault there, as a bad pointer gives.
            RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
            std::raise(SIGSEGV);
#endif
        else if (name.startsWith("abort"))
            std::abort();
        else if (name.startsWith("exit"))
            std::exit(3);
        else if (name.startsWith("exception"))
            throw 42; // nothing of the conversion catches it
        else if (name.startsWith("hang"))
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
    });
}
