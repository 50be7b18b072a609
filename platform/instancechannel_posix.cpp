// SPDX-License-Identifier: GPL-3.0-or-later
#include "instancechannel.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// More than a long list of paths; a larger message is dropped.
constexpr int largestMessage = 4 * 1024 * 1024;
// How long a sender waits for the listener to take its message.
constexpr int answerSeconds = 5;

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

Delivery deliver(const QByteArray &socketPath, const QByteArray &message)
{
    sockaddr_un address;
    if (!addressFor(socketPath, address))
        return Delivery::NoListener;
    const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return Delivery::NoListener;
    if (connect(handle, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(handle);
        return Delivery::NoListener;
    }
    timeval timeout{answerSeconds, 0};
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    qint64 sent = 0;
    while (sent < message.size()) {
        const ssize_t written = send(handle, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        sent += written;
    }
    char answer = 0;
    ssize_t received = -1;
    if (sent == message.size() && shutdown(handle, SHUT_WR) == 0) {
        do
            received = recv(handle, &answer, 1, 0);
        while (received < 0 && errno == EINTR);
    }
    close(handle);
    return received == 1 && answer == '1' ? Delivery::Taken : Delivery::NoAnswer;
}

} // namespace

struct InstanceChannel::Listener
{
    ~Listener()
    {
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
            || listen(socketHandle, 16) != 0) {
            close(socketHandle);
            socketHandle = -1;
            return false;
        }
        socketPath = path;
        auto *incoming = new QSocketNotifier(socketHandle, QSocketNotifier::Read, channel);
        QObject::connect(incoming, &QSocketNotifier::activated, channel, [this] { acceptSender(); });
        return true;
    }

    void acceptSender()
    {
        const int connection = accept4(socketHandle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            return;
        connections.insert(connection, QByteArray());
        auto *reading = new QSocketNotifier(connection, QSocketNotifier::Read, channel);
        QObject::connect(reading, &QSocketNotifier::activated, channel,
                         [this, reading, connection] { readSender(connection, reading); });
    }

    // A message ends where its sender stops writing; it is answered once
    // taken.
    void readSender(int connection, QSocketNotifier *reading)
    {
        char buffer[4096];
        const ssize_t got = read(connection, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        QByteArray &data = connections[connection];
        if (got > 0 && data.size() + got <= largestMessage) {
            data.append(buffer, int(got));
            return;
        }
        const QByteArray complete = got == 0 ? data : QByteArray();
        if (got == 0)
            send(connection, "1", 1, MSG_NOSIGNAL);
        reading->setEnabled(false);
        reading->deleteLater();
        connections.remove(connection);
        close(connection);
        if (got == 0)
            emit channel->received(complete);
    }

    InstanceChannel *channel = nullptr;
    int lockHandle = -1;
    int socketHandle = -1;
    QByteArray socketPath;
    // What each connection has sent so far.
    QHash<int, QByteArray> connections;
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

InstanceChannel::Role InstanceChannel::start(const QByteArray &message)
{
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
