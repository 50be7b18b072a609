// SPDX-License-Identifier: GPL-3.0-or-later
#include "instancechannel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using platform::InstanceChannel;

namespace {

// A later start, as another process makes it: from a thread of its own, so
// that the listener's event loop can take the message meanwhile.
InstanceChannel::Role startElsewhere(const QString &name, const QByteArray &message)
{
    std::atomic<int> role{-1};
    std::thread start([&] { role = InstanceChannel(name).start(message); });
    if (!QTest::qWaitFor([&] { return role >= 0; }, 30000))
        qWarning("the later start did not return");
    start.join();
    return InstanceChannel::Role(role.load());
}

} // namespace

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void laterStartHandsItsMessageToTheFirst();
    void twoUsersHaveAChannelEach();
    void endedListenerIsFollowedByTheNextStart();

private:
    std::unique_ptr<QTemporaryDir> runtime;
};

// The user's runtime folder is the test's own: no window of a real session
// takes the tests' messages.
void TestInstanceChannel::init()
{
    runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
}

void TestInstanceChannel::laterStartHandsItsMessageToTheFirst()
{
    InstanceChannel first("drav-test");
    QSignalSpy received(&first, &InstanceChannel::received);
    QCOMPARE(first.start("first's"), InstanceChannel::Listening);
    QByteArray large(300000, 'x');
    QCOMPARE(startElsewhere("drav-test", "/data/day 1/cell.h5"), InstanceChannel::Sent);
    QCOMPARE(startElsewhere("drav-test", large), InstanceChannel::Sent);
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("/data/day 1/cell.h5"));
    QCOMPARE(received.at(1).at(0).toByteArray(), large);
    // Another program's channel is another.
    InstanceChannel other("drav-other");
    QCOMPARE(other.start("other's"), InstanceChannel::Listening);
}

void TestInstanceChannel::twoUsersHaveAChannelEach()
{
    InstanceChannel first("drav-test");
    QCOMPARE(first.start(QByteArray()), InstanceChannel::Listening);
    QTemporaryDir otherUsersRuntime;
    QVERIFY(otherUsersRuntime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(otherUsersRuntime.path()));
    InstanceChannel second("drav-test");
    QCOMPARE(second.start(QByteArray()), InstanceChannel::Listening);
}

void TestInstanceChannel::endedListenerIsFollowedByTheNextStart()
{
    {
        InstanceChannel first("drav-test");
        QCOMPARE(first.start(QByteArray()), InstanceChannel::Listening);
    }
#ifdef Q_OS_UNIX
    // What a killed first start leaves: a socket file nobody listens on.
    QFile stale(InstanceChannel("drav-test").address());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
#endif
    InstanceChannel next("drav-test");
    QSignalSpy received(&next, &InstanceChannel::received);
    QCOMPARE(next.start(QByteArray()), InstanceChannel::Listening);
    QCOMPARE(startElsewhere("drav-test", "handed"), InstanceChannel::Sent);
    QTRY_COMPARE(received.size(), 1);
}

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
