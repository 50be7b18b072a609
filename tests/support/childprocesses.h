// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CHILDPROCESSES_H
#define CHILDPROCESSES_H

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <tlhelp32.h>
#else
#include <signal.h>
#endif

#ifdef Q_OS_WIN
namespace childprocesses_detail {

// Suspends or resumes every thread of the process; whether there was one.
inline bool suspendThreads(qint64 pid, bool suspend)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != DWORD(pid))
            continue;
        const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        found = (suspend ? SuspendThread(thread) : ResumeThread(thread)) != DWORD(-1) || found;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
}

// Whether the process runs a program of the system itself: the console host
// that starts beside a console program, the services a Wine session starts.
inline bool isSystemProgram(DWORD pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    wchar_t path[MAX_PATH * 4];
    DWORD size = DWORD(sizeof path / sizeof path[0]);
    const bool named = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    wchar_t system[MAX_PATH];
    const UINT systemSize = GetSystemWindowsDirectoryW(system, MAX_PATH);
    if (!named || systemSize == 0 || systemSize >= MAX_PATH)
        return false;
    return QString::fromWCharArray(path, int(size))
        .startsWith(QString::fromWCharArray(system, int(systemSize)) + QLatin1Char('\\'), Qt::CaseInsensitive);
}

} // namespace childprocesses_detail
#endif

// The system's name of a bad memory access, which ends the line of a
// worker that crashed.
inline QString crashName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Access violation");
#else
    return QStringLiteral("Segmentation fault");
#endif
}

// The process numbers of the children of a process (0: this one), as the
// system lists them; on Linux ended ones that nobody has waited for count
// too, on Windows the system's own programs do not.
inline QStringList childProcesses(qint64 parent = 0)
{
    QStringList children;
#ifdef Q_OS_WIN
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {QStringLiteral("(no list of processes)")};
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == (parent != 0 ? DWORD(parent) : GetCurrentProcessId())
            && !childprocesses_detail::isSystemProgram(entry.th32ProcessID))
            children << QString::number(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
#else
    const QString tasks = parent != 0 ? QStringLiteral("/proc/%1/task").arg(parent) : QStringLiteral("/proc/self/task");
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile list(tasks + QStringLiteral("/%1/children").arg(thread));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QString &child : QString::fromLatin1(list.readAll()).split(QLatin1Char(' '))) {
            if (!child.isEmpty())
                children << child;
        }
    }
#endif
    return children;
}

// Holds a process where it is, as a debugger would, until released; whether
// it is held. Linux stops it with a signal and waits until it has stopped.
inline bool holdProcess(qint64 pid)
{
#ifdef Q_OS_WIN
    return childprocesses_detail::suspendThreads(pid, true);
#else
    if (::kill(pid_t(pid), SIGSTOP) != 0)
        return false;
    for (int tries = 0; tries < 500; ++tries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        if (end >= 0 && end + 2 < line.size() && line.at(end + 2) == 'T')
            return true;
        QThread::msleep(10);
    }
    return false;
#endif
}

// Lets a process held by holdProcess() go on.
inline bool releaseProcess(qint64 pid)
{
#ifdef Q_OS_WIN
    return childprocesses_detail::suspendThreads(pid, false);
#else
    return ::kill(pid_t(pid), SIGCONT) == 0;
#endif
}

#endif // CHILDPROCESSES_H
