// SPDX-License-Identifier: GPL-3.0-or-later
#include "stoplistener.h"

#include "stopsignals.h"

StopListener::StopListener(const std::function<void()> &check)
{
    // The descriptor becomes readable when a stop signal arrives, so check runs only then.
    if (platform::stopSignalDescriptor() >= 0) {
        notifier.reset(new QSocketNotifier(platform::stopSignalDescriptor(), QSocketNotifier::Read));
        QObject::connect(notifier.get(), &QSocketNotifier::activated, check);
    } else {
        // Without a descriptor, check runs every 100 ms and must find out for itself whether a
        // stop came.
        QObject::connect(&poll, &QTimer::timeout, check);
        poll.start(100);
    }
}
