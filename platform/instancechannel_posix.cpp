// SPDX-License-Identifier: GPL-3.0-or-later
#include "instancechannel.h"

#include "instancemessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace instancemessage;

bool isPrivateFolder(const QByteArray &path)
{
    struct stat status;
    return lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid()
        && (status.st_mode & 077) == 0;
}

// The user's runtime folder, or one of the user's own under the temporary
// folder: none but the user can reach a socket in it.
QByteArray runtimeFolder()
{
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/drav-" + QByteArray::number(getuid());
    if (mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        return QByteArray();
    return isPrivateFolder(own) ? own : QByteArray();
}

bool addressFor(const QByteArray &path, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= int(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

enum class Delivery { Taken, NoListener, NoAnswer };

// Waits until handle is ready for events, or the time left from clock's
// start to the answer's deadline is gone.
bool await(int handle, short events, const QElapsedTimer &clock)
{
    for (;;) {
        const qint64 left = answerMilliseconds - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd wanted{handle, events, 0};
        const int ready = poll(&wanted, 1, int(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Connects without waiting on a listener that does not accept: the system
// refuses a connection at once while its queue is full, so it is tried again
// until the deadline.
bool connectTo(int handle, const sockaddr_un &address, const QElapsedTimer &clock, Delivery *failure)
{
    for (;;) {
        if (connect(handle, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return true;
        *failure = Delivery::NoAnswer;
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t size = sizeof error;
            return await(handle, POLLOUT, clock) && getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                && error == 0;
        }
        if (errno != EAGAIN) {
            *failure = Delivery::NoListener;
            return false;
        }
        if (clock.elapsed() >= answerMilliseconds)
            return false;
        QThread::msleep(20);
    }
}

Delivery deliver(const QByteArray &socketPath, const QByteArray &message)
{
    sockaddr_un address;
    if (!addressFor(socketPath, address))
        return Delivery::NoListener;
    const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle < 0)
        return Delivery::NoListener;
    QElapsedTimer clock;
    clock.start();
    Delivery failure = Delivery::NoAnswer;
    if (!connectTo(handle, address, clock, &failure)) {
        close(handle);
        return failure;
    }
    qint64 sent = 0;
    while (sent < message.size()) {
        const ssize_t written = send(handle, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (written > 0)
            sent += written;
        else if (written < 0 && errno == EINTR)
            continue;
        else if (!(written < 0 && errno == EAGAIN && await(handle, POLLOUT, clock)))
            break;
    }
    char answer = 0;
    ssize_t received = -1;
    if (sent == message.size() && shutdown(handle, SHUT_WR) == 0) {
        do
            received = await(handle, POLLIN, clock) ? recv(handle, &answer, 1, 0) : 0;
        while (received < 0 && (errno == EINTR || errno == EAGAIN));
    }
    close(handle);
    return received == 1 && answer == '1' ? Delivery::Taken : Delivery::NoAnswer;
}

} // namespace

struct InstanceChannel::Listener
{
    struct Connection
    {
        QSocketNotifier *reading = nullptr;
        QByteArray data;
        qint64 heardAt = 0;
        bool heard = false;
    };

    ~Listener()
    {
        // The notifiers go before the handles they watch.
        owner.reset();
        for (auto connection = connections.cbegin(); connection != connections.cend(); ++connection)
            close(connection.key());
        if (socketHandle >= 0) {
            close(socketHandle);
            // Still ours: the lock is held until here.
            unlink(socketPath.constData());
        }
        if (lockHandle >= 0)
            close(lockHandle);
    }

    // Listens at the address once the lock is held: a socket file there is a
    // dead listener's.
    bool listenAt(const QByteArray &path, const sockaddr_un &address)
    {
        unlink(path.constData());
        socketHandle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socketHandle < 0)
            return false;
        if (bind(socketHandle, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || listen(socketHandle, connectionLimit) != 0) {
            close(socketHandle);
            socketHandle = -1;
            return false;
        }
        socketPath = path;
        clock.start();
        incoming = new QSocketNotifier(socketHandle, QSocketNotifier::Read, owner.get());
        QObject::connect(incoming, &QSocketNotifier::activated, owner.get(), [this] { acceptSender(); });
        silence = new QTimer(owner.get());
        silence->setInterval(silenceMilliseconds / 4);
        QObject::connect(silence, &QTimer::timeout, owner.get(), [this] { dropSilent(); });
        return true;
    }

    // One sender per call, so that those already connected are read in
    // between. Beyond the limit, or out of handles, the peer heard from
    // least makes room.
    void acceptSender()
    {
        const int connection = accept4(socketHandle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM)
                return;
            if (!connections.isEmpty()) {
                drop(leastHeard());
                return;
            }
            // Nothing of ours to free: a pause instead of a loop on a
            // socket that stays readable.
            incoming->setEnabled(false);
            QTimer::singleShot(100, owner.get(), [this] { incoming->setEnabled(true); });
            return;
        }
        if (connections.size() >= connectionLimit)
            drop(leastHeard());
        Connection &added = connections[connection];
        added.heardAt = clock.elapsed();
        added.reading = new QSocketNotifier(connection, QSocketNotifier::Read, owner.get());
        QObject::connect(added.reading, &QSocketNotifier::activated, owner.get(),
                         [this, connection] { readSender(connection); });
        if (!silence->isActive())
            silence->start();
    }

    // A peer that has said nothing goes first, the earliest of them; then
    // the one silent for longest.
    int leastHeard() const
    {
        int least = -1;
        const Connection *leastOne = nullptr;
        for (auto connection = connections.cbegin(); connection != connections.cend(); ++connection) {
            const Connection &one = connection.value();
            if (!leastOne || (one.heard == leastOne->heard ? one.heardAt < leastOne->heardAt : !one.heard)) {
                least = connection.key();
                leastOne = &one;
            }
        }
        return least;
    }

    // A message ends where its sender stops writing; it is answered once
    // taken. What is read is held within the limits.
    void readSender(int connection)
    {
        const auto found = connections.find(connection);
        if (found == connections.end())
            return;
        Connection &sender = *found;
        char buffer[16384];
        for (;;) {
            const ssize_t got = read(connection, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                return;
            if (got == 0) {
                take(connection);
                return;
            }
            if (got < 0 || sender.data.size() + got > largestMessage || unfinished + got > unfinishedLimit) {
                drop(connection);
                return;
            }
            sender.heard = true;
            sender.heardAt = clock.elapsed();
            sender.data.append(buffer, int(got));
            unfinished += got;
        }
    }

    void take(int connection)
    {
        QStringList paths;
        const bool wellFormed = decode(connections.value(connection).data, &paths);
        if (wellFormed)
            send(connection, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        drop(connection);
        if (wellFormed)
            emit channel->received(paths);
    }

    void drop(int connection)
    {
        const auto found = connections.find(connection);
        if (found == connections.end())
            return;
        unfinished -= found->data.size();
        // It may be the notifier whose signal runs now.
        found->reading->setEnabled(false);
        found->reading->deleteLater();
        connections.erase(found);
        close(connection);
        if (connections.isEmpty())
            silence->stop();
    }

    void dropSilent()
    {
        QList<int> silent;
        for (auto connection = connections.cbegin(); connection != connections.cend(); ++connection) {
            if (clock.elapsed() - connection->heardAt >= silenceMilliseconds)
                silent << connection.key();
        }
        for (const int connection : silent)
            drop(connection);
    }

    InstanceChannel *channel = nullptr;
    int lockHandle = -1;
    int socketHandle = -1;
    QByteArray socketPath;
    // Owns the notifiers and timers, whose signals end with it.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    QSocketNotifier *incoming = nullptr;
    QTimer *silence = nullptr;
    QElapsedTimer clock;
    QHash<int, Connection> connections;
    // The bytes all connections have sent so far.
    qint64 unfinished = 0;
};

InstanceChannel::InstanceChannel(const QString &name, QObject *parent)
    : QObject(parent)
    , name(name)
{
}

InstanceChannel::~InstanceChannel() = default;

QString InstanceChannel::address() const
{
    const QByteArray folder = runtimeFolder();
    return folder.isEmpty() ? QString() : QFile::decodeName(folder + '/' + QFile::encodeName(name) + ".socket");
}

InstanceChannel::Role InstanceChannel::start(const QStringList &paths)
{
    const QByteArray message = encode(paths);
    const QByteArray folder = runtimeFolder();
    if (folder.isEmpty() || listener)
        return Alone;
    const QByteArray socketPath = folder + '/' + QFile::encodeName(name) + ".socket";
    const QByteArray lockPath = folder + '/' + QFile::encodeName(name) + ".lock";
    sockaddr_un address;
    if (!addressFor(socketPath, address))
        return Alone;

    // The listener holds the lock for its life (the system lets it go with
    // the process), so a socket file without it is a dead one's.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const Delivery delivery = deliver(socketPath, message);
        if (delivery != Delivery::NoListener)
            return delivery == Delivery::Taken ? Sent : Alone;
        const int lock = open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0)
            return Alone;
        if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            // Another start is becoming the listener.
            close(lock);
            QThread::msleep(100);
            continue;
        }
        auto own = std::make_unique<Listener>();
        own->channel = this;
        own->lockHandle = lock;
        if (!own->listenAt(socketPath, address))
            return Alone;
        listener = std::move(own);
        return Listening;
    }
    return Alone;
}

} // namespace platform
