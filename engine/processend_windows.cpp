// SPDX-License-Identifier: GPL-3.0-or-later
#include "processend.h"

#include <windows.h>

namespace ProcessEnd {

bool ownFault(int code)
{
    // Exception codes have the error severity bits; TerminateProcess gives
    // whatever code its caller chose.
    return (DWORD(code) & 0xC0000000u) == 0xC0000000u;
}

QString name(int code)
{
    switch (DWORD(code)) {
    case EXCEPTION_ACCESS_VIOLATION:
        return QStringLiteral("Access violation");
    case EXCEPTION_STACK_OVERFLOW:
        return QStringLiteral("Stack overflow");
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return QStringLiteral("Illegal instruction");
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return QStringLiteral("Integer division by zero");
    case EXCEPTION_IN_PAGE_ERROR:
        return QStringLiteral("In-page error");
    case 0xC0000409: // a fast fail, as abort() ends a process
        return QStringLiteral("Aborted");
    default:
        return QStringLiteral("exception 0x%1").arg(quint32(code), 8, 16, QLatin1Char('0'));
    }
}

void endFaultsQuietly()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

} // namespace ProcessEnd
