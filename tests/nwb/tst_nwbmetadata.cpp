// SPDX-License-Identifier: GPL-3.0-or-later
#include "nwbmetadata.h"
#include "recordingsink.h"

#include <QJsonDocument>
#include <QTest>

using namespace nwb;

// Qt Test case for Metadata: reading JSON, refusing bad fields with a message that starts at the
// offending key's path, checking a recording against the electrodes, and the note about fields an
// archive asks for.
class TestNwbMetadata : public QObject
{
    Q_OBJECT

private slots:
    // Parses a JSON object with every key, checks that it reads back the same, and checks the
    // electrodes' channels against a recording's inputs.
    void readsEveryField();
    // Rows of bad input paired with the start of the error each must give.
    void refusesNamingTheField_data();
    void refusesNamingTheField();
    // Checks that the complete metadata passes the archive check, and that an empty one names
    // every field it lacks.
    void saysWhatAnArchiveWillAskFor();
};

namespace {

// Every key the reader knows; the second electrode leaves out stimulus and description, so
// optional electrode keys are covered as well.
const QByteArray complete = R"({
    "session_description": "Cell 3, current steps",
    "experimenter": ["Müller, Anna"],
    "institution": "Institute", "lab": "Lab", "time_zone": "Europe/Berlin",
    "subject": {"subject_id": "m7", "species": "Mus musculus", "sex": "F", "age": "P60D",
                "date_of_birth": "2024-01-02", "description": "wild type"},
    "electrodes": [{"name": "e0", "channel": "AI0", "stimulus": "AO0", "mode": "current clamp",
                    "description": "whole-cell"},
                   {"name": "e1", "channel": "AI1", "mode": "voltage clamp"}]
})";

} // namespace

void TestNwbMetadata::readsEveryField()
{
    QString error;
    // An empty error string is how fromJson reports success, so the test checks it before any
    // field.
    const Metadata metadata = Metadata::fromJson(complete, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(metadata.experimenters, QStringList{QStringLiteral("Müller, Anna")});
    QCOMPARE(metadata.timeZone, QStringLiteral("Europe/Berlin"));
    QCOMPARE(metadata.subject.age, QStringLiteral("P60D"));
    QCOMPARE(metadata.electrodes.size(), 2);
    QCOMPARE(metadata.electrodes.at(0).mode, ElectrodeMetadata::Mode::CurrentClamp);
    QCOMPARE(metadata.electrodes.at(0).stimulus, QStringLiteral("AO0"));
    QCOMPARE(metadata.electrodes.at(1).mode, ElectrodeMetadata::Mode::VoltageClamp);
    // What the window keeps reads back the same.
    const Metadata again = Metadata::fromJson(QJsonDocument(metadata.toJson()).toJson(), &error);
    QVERIFY(error.isEmpty());
    QCOMPARE(again.toJson(), metadata.toJson());

    // Inputs AI0 and AI1 match the channels of electrodes e0 and e1, so mismatch returns an empty
    // string.
    RecordingFacts recording;
    recording.fileName = QStringLiteral("cell.h5");
    recording.analogChannels = {{QStringLiteral("AI0"), QStringLiteral("mV"), 1.0, {0, 1}},
                                {QStringLiteral("AI1"), QStringLiteral("pA"), 1.0, {0, 1}}};
    QCOMPARE(metadata.mismatch(recording), QString());
    // With AI1 gone, electrode 1 names an input the file lacks; the message gives the electrode's
    // index path, the file name and the inputs it does have.
    recording.analogChannels.removeLast();
    QCOMPARE(metadata.mismatch(recording),
             QStringLiteral("electrodes[1].channel: cell.h5 has no active input \"AI1\" (it has AI0)"));
}

// Error strings are prefixes: rows whose message goes on with parser or format detail give only
// its stable start.
void TestNwbMetadata::refusesNamingTheField_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // Truncated JSON: after "JSON: " comes the parser's own text, so only the prefix is fixed.
    QTest::newRow("not JSON") << QByteArray("{\"lab\": ") << QStringLiteral("JSON: ");
    QTest::newRow("a list") << QByteArray("[]") << QStringLiteral("JSON: not an object");
    QTest::newRow("unknown key") << QByteArray(R"({"labs": "x"})") << QStringLiteral("labs: unknown key");
    QTest::newRow("unknown subject key") << QByteArray(R"({"subject": {"weight": "20 g"}})")
                                         << QStringLiteral("subject.weight: unknown key");
    QTest::newRow("sex") << QByteArray(R"({"subject": {"sex": "female"}})")
                         << QStringLiteral("subject.sex: \"female\" is not one of M, F, U, O");
    QTest::newRow("age") << QByteArray(R"({"subject": {"age": "60 days"}})")
                         << QStringLiteral("subject.age: \"60 days\" is not an ISO 8601 duration");
    // "PT" has the duration designators but no number, so it fails like "60 days".
    QTest::newRow("age without a number")
        << QByteArray(R"({"subject": {"age": "PT"}})") << QStringLiteral("subject.age: \"PT\" is not");
    QTest::newRow("date of birth") << QByteArray(R"({"subject": {"date_of_birth": "2.1.2024"}})")
                                   << QStringLiteral("subject.date_of_birth: \"2.1.2024\" is not");
    QTest::newRow("time zone") << QByteArray(R"({"time_zone": "Mars/Olympus"})")
                               << QStringLiteral("time_zone: \"Mars/Olympus\" is not an IANA time zone");
    QTest::newRow("experimenter not a list")
        << QByteArray(R"({"experimenter": "Doe, Jane"})") << QStringLiteral("experimenter: not a list");
    QTest::newRow("experimenter not a name")
        << QByteArray(R"({"experimenter": ["Doe, Jane", 3]})") << QStringLiteral("experimenter[1]: not a name");
    QTest::newRow("a number for a text") << QByteArray(R"({"lab": 3})") << QStringLiteral("lab: not a text");
    QTest::newRow("mode") << QByteArray(R"({"electrodes": [{"name": "e", "channel": "AI0", "mode": "whole cell"}]})")
                          << QStringLiteral("electrodes[0].mode: \"whole cell\" is not");
    QTest::newRow("electrode without channel")
        << QByteArray(R"({"electrodes": [{"name": "e"}]})") << QStringLiteral("electrodes[0].channel: missing");
    QTest::newRow("electrode key") << QByteArray(R"({"electrodes": [{"name": "e", "channel": "AI0", "gain": 1}]})")
                                   << QStringLiteral("electrodes[0].gain: unknown key");
    QTest::newRow("electrode name with a slash") << QByteArray(R"({"electrodes": [{"name": "a/b", "channel": "AI0"}]})")
                                                 << QStringLiteral("electrodes[0].name: \"a/b\" cannot name a group");
    // Duplicates are reported at the later electrode's index, here 1.
    QTest::newRow("two electrodes of one name")
        << QByteArray(R"({"electrodes": [{"name": "e", "channel": "AI0"}, {"name": "e", "channel": "AI1"}]})")
        << QStringLiteral("electrodes[1].name: \"e\" names another electrode too");
    QTest::newRow("two electrodes on one channel")
        << QByteArray(R"({"electrodes": [{"name": "e", "channel": "AI0"}, {"name": "f", "channel": "AI0"}]})")
        << QStringLiteral("electrodes[1].channel: \"AI0\" is electrode \"e\"'s already");
}

void TestNwbMetadata::refusesNamingTheField()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString found;
    const Metadata metadata = Metadata::fromJson(json, &found);
    // startsWith, not equality, because each row gives only the opening of the message.
    QVERIFY2(found.startsWith(error), qPrintable(found));
    // A refused input yields Metadata with nothing in it, even when earlier keys (the first
    // electrode in the last row) were read before the error.
    QVERIFY(metadata.toJson().isEmpty());
}

void TestNwbMetadata::saysWhatAnArchiveWillAskFor()
{
    QString error;
    // The complete example lacks nothing, so the note is empty.
    QCOMPARE(Metadata::fromJson(complete, &error).missingForArchive(), QString());
    // Default Metadata has every archive field empty; the note starts with "Note: " and must name
    // each of the six checked below.
    const QString note = Metadata().missingForArchive();
    QVERIFY2(note.startsWith(QStringLiteral("Note: ")), qPrintable(note));
    for (const char *field : {"subject_id", "species", "sex", "age", "experimenter", "session description"})
        QVERIFY2(note.contains(QLatin1String(field)), field);
    // Subject with id, species, sex and date_of_birth but no age: the note mentions no subject
    // field, so date_of_birth is taken in place of age.
    QVERIFY(!Metadata::fromJson(R"({"subject": {"subject_id": "a", "species": "b", "sex": "M",
        "date_of_birth": "2020-01-01"}, "experimenter": ["c"]})",
                                &error)
                 .missingForArchive()
                 .contains(QStringLiteral("subject")));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestNwbMetadata)
#include "tst_nwbmetadata.moc"
