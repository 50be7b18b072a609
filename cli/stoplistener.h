// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STOPLISTENER_H
#define STOPLISTENER_H

#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

// Calls back, while the event loop runs, when a stop request (Ctrl+C,
// SIGTERM) may have come: the callback takes it with
// platform::takeStopSignal().
class StopListener
{
public:
    explicit StopListener(const std::function<void()> &check);
    StopListener(const StopListener &) = delete;
    StopListener &operator=(const StopListener &) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier;
    // Where the system gives no descriptor to wait on.
    QTimer poll;
};

#endif // STOPLISTENER_H
