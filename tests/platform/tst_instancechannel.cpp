// SPDX-License-Identifier: GPL-3.0-or-later
#include "instancechannel.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using platform::InstanceChannel;

namespace {

// What a second start of every version so far sends: the paths as Qt
// serialises a string list.
QByteArray serialised(const QStringList &paths)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_12);
    out << paths;
    return bytes;
}

#ifdef Q_OS_UNIX
rlimit usualLimit;

// A child process begins with none of the test's handles: a copy of a
// connection the listener drops would keep it open.
void closeInheritedHandles(int keep)
{
    for (int handle = 3; handle < 1024; ++handle) {
        if (handle != keep)
            close(handle);
    }
}

// A later start, as a second start of the program makes it: in a process of
// its own, with the usual limit of handles.
InstanceChannel::Role startElsewhere(const QString &name, const QStringList &paths)
{
    const pid_t child = fork();
    if (child == 0) {
        setrlimit(RLIMIT_NOFILE, &usualLimit);
        closeInheritedHandles(-1);
        _exit(InstanceChannel(name).start(paths));
    }
    int status = 0;
    if (child < 0 || !QTest::qWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000))
        return InstanceChannel::Role(-1);
    return WIFEXITED(status) ? InstanceChannel::Role(WEXITSTATUS(status)) : InstanceChannel::Role(-1);
}

// Another process that opens count connections to the channel and says
// nothing on them; it writes to ready once all are made.
pid_t holdIdleConnections(const QString &address, int count, int ready)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    setrlimit(RLIMIT_NOFILE, &usualLimit);
    closeInheritedHandles(ready);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(address);
    std::memcpy(to.sun_path, path.constData(), size_t(path.size()));
    const time_t deadline = time(nullptr) + 60;
    for (int made = 0; made < count && time(nullptr) < deadline; ++made) {
        const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        while (connect(handle, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 && errno == EAGAIN
               && time(nullptr) < deadline)
            usleep(1000);
    }
    if (write(ready, "r", 1) != 1)
        _exit(1);
    for (;;)
        pause();
}

// The test's handles limited to those open and a few more; the usual limit
// again at the end, and the holder of idle connections ended.
struct ScarceHandles
{
    ~ScarceHandles()
    {
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        if (ready[0] >= 0) {
            close(ready[0]);
            close(ready[1]);
        }
        setrlimit(RLIMIT_NOFILE, &usualLimit);
    }

    bool hold(const QString &address, int connections, int spare)
    {
        if (pipe(ready) != 0)
            return false;
        holder = holdIdleConnections(address, connections, ready[1]);
        int highest = 0;
        const QStringList open = QDir("/proc/self/fd").entryList(QDir::Files | QDir::System);
        for (const QString &handle : open)
            highest = qMax(highest, handle.toInt());
        rlimit scarce = usualLimit;
        scarce.rlim_cur = rlim_t(highest + 1 + spare);
        return holder > 0 && setrlimit(RLIMIT_NOFILE, &scarce) == 0;
    }

    // Whether the holder has made its connections.
    bool holds() const
    {
        pollfd wanted{ready[0], POLLIN, 0};
        return poll(&wanted, 1, 0) == 1;
    }

    pid_t holder = -1;
    int ready[2] = {-1, -1};
};

// A peer that sends what it is told, as no start of the program would.
class Peer
{
public:
    explicit Peer(const QString &address)
    {
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(address);
        std::memcpy(to.sun_path, path.constData(), size_t(path.size()));
        handle = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(handle, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            close(handle);
            handle = -1;
        }
    }
    ~Peer()
    {
        if (handle >= 0)
            close(handle);
    }

    bool connected() const { return handle >= 0; }

    // A message ends where its sender stops writing.
    bool send(const QByteArray &message)
    {
        return ::send(handle, message.constData(), size_t(message.size()), MSG_NOSIGNAL) == message.size()
            && shutdown(handle, SHUT_WR) == 0;
    }

    // Whether the listener has answered or closed the connection; what it
    // answered is in answer.
    bool ended()
    {
        char buffer[16];
        const ssize_t got = recv(handle, buffer, sizeof buffer, 0);
        if (got > 0)
            answer.append(buffer, int(got));
        return got == 0 || !answer.isEmpty() || (got < 0 && errno != EAGAIN && errno != EINTR);
    }

    QByteArray answer;

private:
    int handle = -1;
};
#else
// A later start, as another process makes it: from a thread of its own, so
// that the listener's event loop can take the message meanwhile.
InstanceChannel::Role startElsewhere(const QString &name, const QStringList &paths)
{
    std::atomic<int> role{-1};
    std::thread start([&] { role = InstanceChannel(name).start(paths); });
    if (!QTest::qWaitFor([&] { return role >= 0; }, 60000))
        qWarning("the later start did not return");
    start.join();
    return InstanceChannel::Role(role.load());
}

class Peer
{
public:
    explicit Peer(const QString &address)
    {
        const std::wstring name = address.toStdWString();
        for (int attempt = 0; attempt < 3 && handle == INVALID_HANDLE_VALUE; ++attempt) {
            handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY)
                WaitNamedPipeW(name.c_str(), 10000);
        }
    }
    ~Peer()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }

    bool connected() const { return handle != INVALID_HANDLE_VALUE; }

    // A message is its size, then its bytes.
    bool send(const QByteArray &message)
    {
        const DWORD size = DWORD(message.size());
        const QByteArray framed = QByteArray(reinterpret_cast<const char *>(&size), sizeof size) + message;
        DWORD written = 0;
        return WriteFile(handle, framed.constData(), DWORD(framed.size()), &written, nullptr)
            && written == DWORD(framed.size());
    }

    bool ended()
    {
        DWORD available = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
            return true;
        if (available > 0) {
            QByteArray buffer(int(available), '\0');
            DWORD got = 0;
            if (ReadFile(handle, buffer.data(), available, &got, nullptr))
                answer.append(buffer.left(int(got)));
        }
        return !answer.isEmpty();
    }

    QByteArray answer;

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};
#endif

} // namespace

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void laterStartHandsItsPathsToTheFirst();
    void peersAreHeldToTheirWord_data();
    void peersAreHeldToTheirWord();
    void twoUsersHaveAChannelEach();
    void endedListenerIsFollowedByTheNextStart();

private:
    std::unique_ptr<QTemporaryDir> runtime;
};

void TestInstanceChannel::initTestCase()
{
#ifdef Q_OS_UNIX
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &usualLimit), 0);
#endif
}

// The user's runtime folder is the test's own: no window of a real session
// takes the tests' messages.
void TestInstanceChannel::init()
{
    runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
}

void TestInstanceChannel::laterStartHandsItsPathsToTheFirst()
{
    InstanceChannel first("drav-test");
    QSignalSpy received(&first, &InstanceChannel::received);
    QCOMPARE(first.start({"first's"}), InstanceChannel::Listening);
    // 1.2 MB of paths: more than a pipe or a socket holds at once.
    QStringList many;
    for (int index = 0; index < 3000; ++index)
        many << QStringLiteral("/data/day %1/").arg(index) + QString(190, QChar(0x8a18));
    QCOMPARE(startElsewhere("drav-test", {"/data/day 1/cell.h5"}), InstanceChannel::Sent);
    QCOMPARE(startElsewhere("drav-test", many), InstanceChannel::Sent);
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.at(0).at(0).toStringList(), QStringList{"/data/day 1/cell.h5"});
    QCOMPARE(received.at(1).at(0).toStringList(), many);
    // Another program's channel is another.
    InstanceChannel other("drav-other");
    QCOMPARE(other.start({"other's"}), InstanceChannel::Listening);
}

// Whatever a peer does, the listener neither dies nor grows nor waits on it,
// and a second start that comes after is still taken.
void TestInstanceChannel::peersAreHeldToTheirWord_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("idlePeers");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QStringList>("taken");

    const QStringList paths{"/data/day 1/cell.h5", QString::fromUtf8("/data/Zellé_µ/記録.h5"), QString()};
    QByteArray countBeyondTheBytes = serialised({"a.h5"});
    countBeyondTheBytes[3] = 2;
    QByteArray oddLength = serialised({"a.h5"});
    oddLength[7] = 7;
    const QStringList none;
    QTest::newRow("what a second start sends") << serialised(paths) << false << 0 << true << paths;
    QTest::newRow("no paths") << serialised({}) << false << 0 << true << none;
    // Qt's own reader would reserve room for them first.
    QTest::newRow("a huge count of paths") << QByteArray("\x7f\xff\xff\xf0", 4) << false << 0 << false << none;
    QTest::newRow("a count beyond the bytes") << countBeyondTheBytes << false << 0 << false << none;
    QTest::newRow("a path beyond the bytes") << serialised({"a.h5"}).chopped(2) << false << 0 << false << none;
    QTest::newRow("a length of half a character") << oddLength << false << 0 << false << none;
    QTest::newRow("bytes after the list") << serialised({"a.h5"}) + "x" << false << 0 << false << none;
    QTest::newRow("a peer that says nothing") << QByteArray() << true << 0 << false << none;
    QTest::newRow("idle peers beyond the handles") << QByteArray() << false << 300 << false << none;
}

void TestInstanceChannel::peersAreHeldToTheirWord()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, silent);
    QFETCH(int, idlePeers);
    QFETCH(bool, answered);
    QFETCH(QStringList, taken);

    InstanceChannel first("drav-test");
    QSignalSpy received(&first, &InstanceChannel::received);
    QCOMPARE(first.start({}), InstanceChannel::Listening);

    if (idlePeers > 0) {
#ifdef Q_OS_UNIX
        // Fewer handles for the listener than it serves peers at once.
        ScarceHandles scarce;
        QVERIFY(scarce.hold(first.address(), idlePeers, 6));
        QTRY_VERIFY_WITH_TIMEOUT(scarce.holds(), 60000);
        QCOMPARE(startElsewhere("drav-test", {"after the idle ones"}), InstanceChannel::Sent);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{"after the idle ones"});
        return;
#else
        QSKIP("a limit of handles is the POSIX systems'");
#endif
    }

    {
        Peer peer(first.address());
        QVERIFY(peer.connected());
        if (!silent)
            QVERIFY(peer.send(message));
        QElapsedTimer waited;
        waited.start();
        QVERIFY(QTest::qWaitFor([&] { return peer.ended(); }, 30000));
        QCOMPARE(peer.answer, answered ? QByteArray("1") : QByteArray());
        if (silent)
            QVERIFY2(waited.elapsed() >= 1900, qPrintable(QString::number(waited.elapsed())));
    }
    if (answered) {
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), taken);
    }
    const int before = received.size();
    QCOMPARE(startElsewhere("drav-test", {"/data/next.h5"}), InstanceChannel::Sent);
    QTRY_COMPARE(received.size(), before + 1);
    QCOMPARE(received.last().at(0).toStringList(), QStringList{"/data/next.h5"});
}

// Another user's runtime folder stands for the other user; on Windows the
// user's identity names the pipe, and a test has only one.
void TestInstanceChannel::twoUsersHaveAChannelEach()
{
#ifndef Q_OS_UNIX
    QSKIP("another user's channel needs another user");
#endif
    InstanceChannel first("drav-test");
    QCOMPARE(first.start({}), InstanceChannel::Listening);
    QTemporaryDir otherUsersRuntime;
    QVERIFY(otherUsersRuntime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(otherUsersRuntime.path()));
    InstanceChannel second("drav-test");
    QCOMPARE(second.start({}), InstanceChannel::Listening);
}

void TestInstanceChannel::endedListenerIsFollowedByTheNextStart()
{
    {
        InstanceChannel first("drav-test");
        QCOMPARE(first.start({}), InstanceChannel::Listening);
    }
#ifdef Q_OS_UNIX
    // What a killed first start leaves: a socket file nobody listens on.
    QFile stale(InstanceChannel("drav-test").address());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
#endif
    InstanceChannel next("drav-test");
    QSignalSpy received(&next, &InstanceChannel::received);
    QCOMPARE(next.start({}), InstanceChannel::Listening);
    QCOMPARE(startElsewhere("drav-test", {"handed"}), InstanceChannel::Sent);
    QTRY_COMPARE(received.size(), 1);
}

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
