// SPDX-License-Identifier: GPL-3.0-or-later
#include "applicationidentity.h"
#include "settings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Checks the Settings wrapper: values written through one object and read back through a fresh
// one, defaults for absent keys, empty values for unconvertible ones, existence checks and groups.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void writtenValueIsReadByNextObject_data();
    void writtenValueIsReadByNextObject();
    void absentKeyGivesDefault();
    void unconvertibleValueGivesEmptyValueNotDefault();
    void colourNameConvertsToColour();
    void settingsExistOnlyAfterWrite();
    void groupPrefixesReadsWritesAndExistence();

private:
    // Holds the redirected settings store for the whole run.
    QTemporaryDir storeDir;
};

void TestSettings::initTestCase()
{
    QVERIFY(storeDir.isValid());
    // Must come before any Settings or QSettings is made, so that every one of them opens a file
    // below storeDir.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
    setApplicationIdentity();
}

void TestSettings::init()
{
    QSettings store;
    // Emptying the store before each function and data row keeps a key written by one row from
    // being read by the next.
    store.clear();
    store.sync();
}

using Write = std::function<void(Settings &)>;
using ReadBack = std::function<bool(const Settings &)>;
// Registering the std::function aliases lets them be stored in QTest data columns and fetched with
// QFETCH.
Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(ReadBack)

// Each row writes one type through one object and reads it through a fresh
// one, with a default that differs from the value so a miss shows.
void TestSettings::writtenValueIsReadByNextObject_data()
{
    QTest::addColumn<Write>("write");
    QTest::addColumn<ReadBack>("readBack");

    const QDate date(2021, 3, 14);
    // The milliseconds and UTC are part of the value, so a round trip that dropped either would
    // fail the comparison.
    const QDateTime dateTime(date, QTime(15, 9, 26, 535), Qt::UTC);
    // The bytes include 00 and ff, so a byte array that passed through text conversion would not
    // compare equal.
    const QByteArray bytes = QByteArray::fromHex("00ff7f80");

    QTest::newRow("int") << Write([](Settings &s) { s.write("k", 42); })
                         << ReadBack([](const Settings &s) { return s.readInt("k", -1) == 42; });
    // The smallest int, written as -2147483647 - 1 because 2147483648 does not fit in an int
    // literal.
    QTest::newRow("negative int") << Write([](Settings &s) { s.write("k", -2147483647 - 1); })
                                  << ReadBack([](const Settings &s) { return s.readInt("k", 0) == -2147483647 - 1; });
    // Compared with ==, so 0.1 must come back bit for bit.
    QTest::newRow("double") << Write([](Settings &s) { s.write("k", 0.1); })
                            << ReadBack([](const Settings &s) { return s.readDouble("k", 1.0) == 0.1; });
    QTest::newRow("bool true") << Write([](Settings &s) { s.write("k", true); })
                               << ReadBack([](const Settings &s) { return s.readBool("k", false); });
    QTest::newRow("bool false") << Write([](Settings &s) { s.write("k", false); })
                                << ReadBack([](const Settings &s) { return !s.readBool("k", true); });
    QTest::newRow("string")
        << Write([](Settings &s) { s.write("k", QString("Ünïcode, with comma")); })
        << ReadBack([](const Settings &s) { return s.readString("k", "default") == QString("Ünïcode, with comma"); });
    // With a non-empty default, an empty result shows that a stored empty string is told apart
    // from an absent key.
    QTest::newRow("empty string") << Write([](Settings &s) { s.write("k", QString("")); })
                                  << ReadBack([](const Settings &s) { return s.readString("k", "default").isEmpty(); });
    QTest::newRow("byte array")
        << Write([bytes](Settings &s) { s.write("k", bytes); })
        << ReadBack([bytes](const Settings &s) { return s.readByteArray("k", "default") == bytes; });
    QTest::newRow("colour")
        << Write([](Settings &s) { s.write("k", QColor(10, 20, 30, 40)); })
        << ReadBack([](const Settings &s) { return s.readColor("k", Qt::red) == QColor(10, 20, 30, 40); });
    QTest::newRow("brush") << Write([](Settings &s) { s.write("k", QBrush(Qt::blue, Qt::Dense3Pattern)); })
                           << ReadBack([](const Settings &s) {
                                  return s.readBrush("k", QBrush(Qt::red)) == QBrush(Qt::blue, Qt::Dense3Pattern);
                              });
    QTest::newRow("date") << Write([date](Settings &s) { s.write("k", date); })
                          << ReadBack([date](const Settings &s) { return s.readDate("k", QDate(2000, 1, 1)) == date; });
    QTest::newRow("date-time")
        << Write([dateTime](Settings &s) { s.write("k", dateTime); })
        << ReadBack([dateTime](const Settings &s) { return s.readDateTime("k", QDateTime()) == dateTime; });
}

void TestSettings::writtenValueIsReadByNextObject()
{
    QFETCH(Write, write);
    QFETCH(ReadBack, readBack);
    {
        Settings settings;
        write(settings);
    }
    const Settings settings;
    QVERIFY(readBack(settings));
}

void TestSettings::absentKeyGivesDefault()
{
    const Settings settings;
    // After init() the counter's key is absent, so its default is returned.
    QCOMPARE(settings.readInt("numberOfFilesConverted", 0), 0);
    QCOMPARE(settings.readInt("absent", 17), 17);
    QCOMPARE(settings.readDouble("absent", 2.5), 2.5);
    QCOMPARE(settings.readBool("absent", true), true);
    QCOMPARE(settings.readString("absent", "fallback"), QString("fallback"));
    QCOMPARE(settings.readByteArray("absent", "raw"), QByteArray("raw"));
    QCOMPARE(settings.readColor("absent", Qt::green), QColor(Qt::green));
    QCOMPARE(settings.readBrush("absent", QBrush(Qt::cyan)), QBrush(Qt::cyan));
    QCOMPARE(settings.readDate("absent", QDate(1999, 12, 31)), QDate(1999, 12, 31));
    const QDateTime dateTime(QDate(1999, 12, 31), QTime(23, 59), Qt::UTC);
    QCOMPARE(settings.readDateTime("absent", dateTime), dateTime);
}

void TestSettings::unconvertibleValueGivesEmptyValueNotDefault()
{
    {
        Settings settings;
        settings.write("text", QString("not a number, colour or date"));
    }
    const Settings settings;
    // A stored text that is no number, colour or date gives the type's empty value (0, an invalid
    // colour, a default brush, a null date), not the default passed in, so the default cannot be
    // used to detect bad data.
    QCOMPARE(settings.readInt("text", 5), 0);
    QCOMPARE(settings.readDouble("text", 5.0), 0.0);
    QVERIFY(!settings.readColor("text", Qt::red).isValid());
    QCOMPARE(settings.readBrush("text", QBrush(Qt::red)), QBrush());
    QVERIFY(settings.readDate("text", QDate(2000, 1, 1)).isNull());
    QVERIFY(!settings.readDateTime("text", QDateTime(QDate(2000, 1, 1), QTime(0, 0))).isValid());
}

void TestSettings::colourNameConvertsToColour()
{
    {
        Settings settings;
        settings.write("colour", QString("red"));
    }
    const Settings settings;
    // A colour name stored as text is read back as that colour, not as the default.
    QCOMPARE(settings.readColor("colour", Qt::blue), QColor(Qt::red));
}

void TestSettings::settingsExistOnlyAfterWrite()
{
    Settings settings;
    // False before the write and true after it, both through the same object and through a new
    // one.
    QVERIFY(!settings.settingsExist("numberOfFilesConverted"));
    settings.write("numberOfFilesConverted", 3);
    QVERIFY(settings.settingsExist("numberOfFilesConverted"));
    QVERIFY(Settings().settingsExist("numberOfFilesConverted"));
}

void TestSettings::groupPrefixesReadsWritesAndExistence()
{
    {
        Settings settings;
        settings.write("count", 1);
        settings.beginGroup("window");
        // Inside "window" the top-level "count" is not seen, so the read gives the default -1 and
        // the write goes to "window/count".
        QVERIFY(!settings.settingsExist("count"));
        QCOMPARE(settings.readInt("count", -1), -1);
        settings.write("count", 2);
        QCOMPARE(settings.readInt("count", -1), 2);
        settings.endGroup();
        // After endGroup() keys are unprefixed again, so the top-level 1 is back.
        QCOMPARE(settings.readInt("count", -1), 1);
    }
    const Settings settings;
    // A fresh object sees the group's value under the full key "window/count".
    QCOMPARE(settings.readInt("window/count", -1), 2);
    QCOMPARE(settings.readInt("count", -1), 1);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
