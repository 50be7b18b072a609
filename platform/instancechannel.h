// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef INSTANCECHANNEL_H
#define INSTANCECHANNEL_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// The channel between two starts of one program by one user: the first start
// listens, a later one hands it its paths and ends. A local socket in the
// user's own runtime folder on Linux, a named pipe only the user may open
// on Windows; another user's starts have a channel of their own. The
// listener trusts no peer: it reads only well-formed messages within its
// limits (instancemessage.h), from a few peers at a time, and drops one
// that goes quiet.
class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    enum Role {
        // This is the first start: messages come as received().
        Listening,
        // A running start took the message.
        Sent,
        // Neither could be done: this start runs on its own.
        Alone,
    };

    // name tells one program's channel from another's.
    explicit InstanceChannel(const QString &name, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // Hands paths to a running start, or becomes the one that listens.
    // Two starts at once settle on one listener. Gives up on a listener that
    // does not take them within a few seconds.
    Role start(const QStringList &paths);

    // Where the channel is (for messages); empty where it cannot be.
    QString address() const;

signals:
    void received(const QStringList &paths);

private:
    struct Listener;
    QString name;
    std::unique_ptr<Listener> listener;
};

} // namespace platform

#endif // INSTANCECHANNEL_H
