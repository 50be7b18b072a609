// SPDX-License-Identifier: GPL-3.0-or-later
#include "processend.h"

#include <csignal>
#include <cstring>

namespace ProcessEnd {

bool ownFault(int code)
{
    // Signals raised by a process's own errors; any other signal, such as a kill or a term, counts
    // as ended from outside.
    switch (code) {
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

QString name(int code)
{
    // strsignal's text is in the locale's encoding.
    return QString::fromLocal8Bit(::strsignal(code));
}

void endFaultsQuietly() { }

} // namespace ProcessEnd
