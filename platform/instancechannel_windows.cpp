// SPDX-License-Identifier: GPL-3.0-or-later
#include "instancechannel.h"

#include "instancemessage.h"

#include <QMetaObject>

#include <string>

#include <windows.h>

#include <sddl.h>

namespace platform {

namespace {

using namespace instancemessage;

// The longest a peer may take over its whole message: there is one pipe
// instance, and the next start waits for it.
constexpr ULONGLONG servedMilliseconds = 10000;

// The string form of the user this process runs as.
std::wstring currentUser()
{
    std::wstring text;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return text;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    LPWSTR sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, &buffer[0], size, &size)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(&buffer[0])->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// Whether the process at the other end of the pipe runs as this user: the
// name could have been taken by another user's program first.
bool sameUserServes(HANDLE pipe, const std::wstring &user)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid))
        return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    HANDLE token = nullptr;
    bool same = false;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        LPWSTR sid = nullptr;
        if (size > 0 && GetTokenInformation(token, TokenUser, &buffer[0], size, &size)
            && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(&buffer[0])->User.Sid, &sid)) {
            same = user == sid;
            LocalFree(sid);
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return same;
}

// Reads or writes all of size bytes on an overlapped pipe, giving up when
// the other end is silent for silence, at deadline (a GetTickCount64 time,
// 0 for none), or once quit is set.
bool transfer(HANDLE pipe, bool writing, void *data, DWORD size, DWORD silence, ULONGLONG deadline = 0,
              HANDLE quit = nullptr)
{
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return false;
    DWORD done = 0;
    bool ok = true;
    while (ok && done < size) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        char *at = static_cast<char *>(data) + done;
        DWORD moved = 0;
        const BOOL started = writing ? WriteFile(pipe, at, size - done, nullptr, &overlapped)
                                     : ReadFile(pipe, at, size - done, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            ok = false;
            break;
        }
        DWORD wait = silence;
        if (deadline != 0) {
            const ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : DWORD(qMin<ULONGLONG>(wait, deadline - now));
        }
        const HANDLE events[2] = {event, quit};
        if (WaitForMultipleObjects(quit ? 2 : 1, events, FALSE, wait) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
            ok = false;
            break;
        }
        ok = GetOverlappedResult(pipe, &overlapped, &moved, FALSE) && moved > 0;
        done += moved;
    }
    CloseHandle(event);
    return ok;
}

enum class Delivery { Taken, NoListener, NoAnswer };

Delivery deliver(const std::wstring &pipeName, const std::wstring &user, const QByteArray &message)
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 3 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        if (GetLastError() != ERROR_PIPE_BUSY)
            return Delivery::NoListener;
        WaitNamedPipeW(pipeName.c_str(), answerMilliseconds);
    }
    if (pipe == INVALID_HANDLE_VALUE)
        return Delivery::NoAnswer;
    Delivery delivery = Delivery::NoAnswer;
    DWORD size = DWORD(message.size());
    char answer = 0;
    if (sameUserServes(pipe, user) && transfer(pipe, true, &size, sizeof size, answerMilliseconds)
        && transfer(pipe, true, const_cast<char *>(message.constData()), size, answerMilliseconds)
        && transfer(pipe, false, &answer, 1, answerMilliseconds) && answer == '1')
        delivery = Delivery::Taken;
    CloseHandle(pipe);
    return delivery;
}

} // namespace

// One pipe instance served by a thread of its own, one sender after another,
// each within the time it is given.
struct InstanceChannel::Listener
{
    ~Listener()
    {
        if (thread) {
            SetEvent(quit);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        if (quit)
            CloseHandle(quit);
        if (pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
    }

    // Waits for a sender, or for the end.
    bool connectSender() const
    {
        const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event)
            return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
        const DWORD error = GetLastError();
        if (!connected && error == ERROR_PIPE_CONNECTED)
            connected = true;
        else if (!connected && error == ERROR_IO_PENDING) {
            const HANDLE events[2] = {event, quit};
            DWORD moved = 0;
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
                connected = GetOverlappedResult(pipe, &overlapped, &moved, FALSE) != FALSE;
            else {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
            }
        }
        CloseHandle(event);
        return connected;
    }

    void serveSender()
    {
        const ULONGLONG deadline = GetTickCount64() + servedMilliseconds;
        DWORD size = 0;
        if (!transfer(pipe, false, &size, sizeof size, silenceMilliseconds, deadline, quit)
            || size > DWORD(largestMessage))
            return;
        QByteArray message(int(size), Qt::Uninitialized);
        QStringList paths;
        char answer = '1';
        if (!transfer(pipe, false, message.data(), size, silenceMilliseconds, deadline, quit)
            || !decode(message, &paths) || !transfer(pipe, true, &answer, 1, silenceMilliseconds, deadline, quit))
            return;
        // The answer is lost if the pipe is disconnected before the sender
        // has read it: the sender closes its end once it has.
        char more = 0;
        transfer(pipe, false, &more, 1, silenceMilliseconds, deadline, quit);
        InstanceChannel *receiver = channel;
        QMetaObject::invokeMethod(
            receiver, [receiver, paths] { emit receiver->received(paths); }, Qt::QueuedConnection);
    }

    static DWORD WINAPI serve(void *argument)
    {
        auto *self = static_cast<Listener *>(argument);
        while (WaitForSingleObject(self->quit, 0) == WAIT_TIMEOUT) {
            if (self->connectSender())
                self->serveSender();
            // A pipe that fails to connect is not waited on in a loop.
            else
                WaitForSingleObject(self->quit, 10);
            DisconnectNamedPipe(self->pipe);
        }
        return 0;
    }

    InstanceChannel *channel = nullptr;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE quit = nullptr;
    HANDLE thread = nullptr;
};

InstanceChannel::InstanceChannel(const QString &name, QObject *parent)
    : QObject(parent)
    , name(name)
{
}

InstanceChannel::~InstanceChannel() = default;

QString InstanceChannel::address() const
{
    const std::wstring user = currentUser();
    if (user.empty())
        return QString();
    return QStringLiteral("\\\\.\\pipe\\") + name + QLatin1Char('-') + QString::fromStdWString(user);
}

InstanceChannel::Role InstanceChannel::start(const QStringList &paths)
{
    const QByteArray message = encode(paths);
    const std::wstring user = currentUser();
    if (user.empty() || listener)
        return Alone;
    const std::wstring pipeName = address().toStdWString();
    // The user alone may open the pipe.
    const std::wstring access = L"D:P(A;;GA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return Alone;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};

    Role role = Alone;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const Delivery delivery = deliver(pipeName, user, message);
        if (delivery == Delivery::Taken) {
            role = Sent;
            break;
        }
        if (delivery == Delivery::NoAnswer)
            break;
        // The first instance of the name: a start that creates it at the
        // same time as this one is the listener instead.
        const HANDLE pipe = CreateNamedPipeW(pipeName.c_str(),
                                             PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT
                                                 | PIPE_REJECT_REMOTE_CLIENTS,
                                             1, 16, 65536, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE) {
            Sleep(100);
            continue;
        }
        auto own = std::make_unique<Listener>();
        own->channel = this;
        own->pipe = pipe;
        own->quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!own->quit)
            break;
        own->thread = CreateThread(nullptr, 0, &Listener::serve, own.get(), 0, nullptr);
        if (!own->thread)
            break;
        listener = std::move(own);
        role = Listening;
        break;
    }
    LocalFree(descriptor);
    return role;
}

} // namespace platform
