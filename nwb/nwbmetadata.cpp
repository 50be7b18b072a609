// SPDX-License-Identifier: GPL-3.0-or-later
#include "nwbmetadata.h"

#include "recordingsink.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <stdexcept>

namespace nwb {

namespace {

// A refusal naming the field.
class Refusal : public std::runtime_error
{
public:
    // what() is a fixed word. The field and the reason travel in text, which fromJson copies into
    // its error output.
    Refusal(const QString &field, const QString &reason)
        : std::runtime_error("refused")
        , text(field + QStringLiteral(": ") + reason)
    {
    }
    QString text;
};

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Throws on the first key not in known, with a case-sensitive comparison. For example, "Sex"
// inside subject gives "subject.Sex: unknown key (known: subject_id, species, ...)".
void refuseUnknownKeys(const QJsonObject &object, const QStringList &known, const QString &prefix)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()))
            throw Refusal(prefix + it.key(),
                          QStringLiteral("unknown key (known: %1)").arg(known.join(QStringLiteral(", "))));
    }
}

// key is looked up in object, and field is the full path given in a refusal. A missing or null
// value reads as an empty text. The value is trimmed, so " F " reads as "F" and a text of spaces
// counts as absent.
QString text(const QJsonObject &object, const QString &key, const QString &field)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        throw Refusal(field, QStringLiteral("not a text"));
    return value.toString().trimmed();
}

// field names the value in the refusal, for example "subject" or "electrodes[1]".
QJsonObject object(const QJsonValue &value, const QString &field)
{
    if (!value.isObject())
        throw Refusal(field, QStringLiteral("not an object of keys and values"));
    return value.toObject();
}

// P60D, P1Y2M, PT12H, P2W, also a range of two ("P56D/P63D").
bool isDuration(const QString &age)
{
    // The lookahead (?!$) refuses a bare "P", and T(?=\d) refuses a "T" with nothing after it. The
    // parts must come in the order Y M W D, then H M S. Only seconds may have a fraction, as in
    // "PT1.5S".
    static const QRegularExpression duration(
        QStringLiteral("^P(?!$)(\\d+Y)?(\\d+M)?(\\d+W)?(\\d+D)?(T(?=\\d)(\\d+H)?(\\d+M)?(\\d+(\\.\\d+)?S)?)?$"));
    // "P1D/P2D" splits into two parts and both must match. Three or more parts are refused. "P1D/"
    // leaves an empty second part, which the regex refuses.
    const QStringList parts = age.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return false;
    for (const QString &part : parts) {
        if (!duration.match(part).hasMatch())
            return false;
    }
    return true;
}

// Accepts a date alone ("2024-01-31") or a date with a time ("2024-01-31T10:00:00"), both in Qt's
// ISO form.
bool isDate(const QString &date)
{
    return QDate::fromString(date, Qt::ISODate).isValid() || QDateTime::fromString(date, Qt::ISODate).isValid();
}

// Shared by readElectrode and toJson, so a mode that is written out reads back as the same mode.
const QString currentClamp = QStringLiteral("current clamp");
const QString voltageClamp = QStringLiteral("voltage clamp");

// Unknown keys are refused before any value is read, and every field is checked for being a text
// before sex, age and date are judged. When several faults exist, that order decides which one is
// named.
Subject readSubject(const QJsonObject &json)
{
    const QString prefix = QStringLiteral("subject.");
    refuseUnknownKeys(json,
                      {QStringLiteral("subject_id"), QStringLiteral("species"), QStringLiteral("sex"),
                       QStringLiteral("age"), QStringLiteral("date_of_birth"), QStringLiteral("description")},
                      prefix);
    Subject subject;
    subject.subjectId = text(json, QStringLiteral("subject_id"), prefix + QStringLiteral("subject_id"));
    subject.species = text(json, QStringLiteral("species"), prefix + QStringLiteral("species"));
    subject.sex = text(json, QStringLiteral("sex"), prefix + QStringLiteral("sex"));
    subject.age = text(json, QStringLiteral("age"), prefix + QStringLiteral("age"));
    subject.dateOfBirth = text(json, QStringLiteral("date_of_birth"), prefix + QStringLiteral("date_of_birth"));
    subject.description = text(json, QStringLiteral("description"), prefix + QStringLiteral("description"));
    // The comparison is exact and case-sensitive after trimming, so "f" is refused.
    if (!subject.sex.isEmpty() && !QStringList({"M", "F", "U", "O"}).contains(subject.sex))
        throw Refusal(prefix + QStringLiteral("sex"),
                      quoted(subject.sex) + QStringLiteral(" is not one of M, F, U, O"));
    if (!subject.age.isEmpty() && !isDuration(subject.age))
        throw Refusal(prefix + QStringLiteral("age"),
                      quoted(subject.age) + QStringLiteral(" is not an ISO 8601 duration (such as P60D)"));
    if (!subject.dateOfBirth.isEmpty() && !isDate(subject.dateOfBirth))
        throw Refusal(prefix + QStringLiteral("date_of_birth"),
                      quoted(subject.dateOfBirth) + QStringLiteral(" is not an ISO 8601 date (such as 2024-01-31)"));
    return subject;
}

// name and channel are required, while stimulus and description may be empty. An empty or missing
// mode leaves Mode::Unknown.
ElectrodeMetadata readElectrode(const QJsonObject &json, const QString &prefix)
{
    refuseUnknownKeys(json,
                      {QStringLiteral("name"), QStringLiteral("channel"), QStringLiteral("stimulus"),
                       QStringLiteral("mode"), QStringLiteral("description")},
                      prefix);
    ElectrodeMetadata electrode;
    electrode.name = text(json, QStringLiteral("name"), prefix + QStringLiteral("name"));
    electrode.channel = text(json, QStringLiteral("channel"), prefix + QStringLiteral("channel"));
    electrode.stimulus = text(json, QStringLiteral("stimulus"), prefix + QStringLiteral("stimulus"));
    electrode.description = text(json, QStringLiteral("description"), prefix + QStringLiteral("description"));
    const QString mode = text(json, QStringLiteral("mode"), prefix + QStringLiteral("mode"));
    if (electrode.name.isEmpty())
        throw Refusal(prefix + QStringLiteral("name"), QStringLiteral("missing"));
    // It becomes the name of a group in the file.
    if (electrode.name.contains(QLatin1Char('/')) || electrode.name == QLatin1String(".")
        || electrode.name == QLatin1String(".."))
        throw Refusal(prefix + QStringLiteral("name"), quoted(electrode.name) + QStringLiteral(" cannot name a group"));
    if (electrode.channel.isEmpty())
        throw Refusal(prefix + QStringLiteral("channel"), QStringLiteral("missing"));
    // The mode must match exactly, after trimming, one of the two texts that toJson writes.
    if (mode == currentClamp)
        electrode.mode = ElectrodeMetadata::Mode::CurrentClamp;
    else if (mode == voltageClamp)
        electrode.mode = ElectrodeMetadata::Mode::VoltageClamp;
    else if (!mode.isEmpty())
        throw Refusal(prefix + QStringLiteral("mode"),
                      quoted(mode) + QStringLiteral(" is not \"current clamp\" or \"voltage clamp\""));
    return electrode;
}

// A missing or null value gives no experimenters. Each entry must be a text that is not blank
// after trimming: ["A", " "] is refused as experimenter[1].
QStringList readExperimenters(const QJsonValue &experimenter)
{
    QStringList experimenters;
    if (experimenter.isUndefined() || experimenter.isNull())
        return experimenters;
    if (!experimenter.isArray())
        throw Refusal(QStringLiteral("experimenter"), QStringLiteral("not a list of names"));
    const QJsonArray names = experimenter.toArray();
    for (int i = 0; i < names.size(); ++i) {
        if (!names.at(i).isString() || names.at(i).toString().trimmed().isEmpty())
            throw Refusal(QStringLiteral("experimenter[%1]").arg(i), QStringLiteral("not a name"));
        experimenters << names.at(i).toString().trimmed();
    }
    return experimenters;
}

// prefix "electrodes[2]." names fields inside entry 2, and chopped(1) gives "electrodes[2]" when
// the entry is not an object. Each electrode is compared only with those before it, so of a
// duplicate pair the later one is named. Names and channels must be unique, compared exactly.
QVector<ElectrodeMetadata> readElectrodes(const QJsonValue &electrodes)
{
    QVector<ElectrodeMetadata> result;
    if (electrodes.isUndefined() || electrodes.isNull())
        return result;
    if (!electrodes.isArray())
        throw Refusal(QStringLiteral("electrodes"), QStringLiteral("not a list of electrodes"));
    const QJsonArray list = electrodes.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString prefix = QStringLiteral("electrodes[%1].").arg(i);
        const ElectrodeMetadata electrode = readElectrode(object(list.at(i), prefix.chopped(1)), prefix);
        for (const ElectrodeMetadata &other : qAsConst(result)) {
            if (other.name == electrode.name)
                throw Refusal(prefix + QStringLiteral("name"),
                              quoted(electrode.name) + QStringLiteral(" names another electrode too"));
            if (other.channel == electrode.channel)
                throw Refusal(prefix + QStringLiteral("channel"),
                              quoted(electrode.channel) + QStringLiteral(" is electrode ") + quoted(other.name)
                                  + QStringLiteral("'s already"));
        }
        result << electrode;
    }
    return result;
}

// The offset in a parse refusal is the byte where Qt's parser stopped. The root must be an object.
// Whether a time zone is accepted depends on which zones this computer's Qt knows.
Metadata read(const QByteArray &json)
{
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parsed);
    if (parsed.error != QJsonParseError::NoError)
        throw Refusal(QStringLiteral("JSON"),
                      QStringLiteral("%1 at byte %2").arg(parsed.errorString()).arg(parsed.offset));
    if (!document.isObject())
        throw Refusal(QStringLiteral("JSON"), QStringLiteral("not an object of keys and values"));
    const QJsonObject root = document.object();
    refuseUnknownKeys(root,
                      {QStringLiteral("session_description"), QStringLiteral("experimenter"),
                       QStringLiteral("institution"), QStringLiteral("lab"), QStringLiteral("time_zone"),
                       QStringLiteral("subject"), QStringLiteral("electrodes")},
                      QString());
    Metadata metadata;
    metadata.sessionDescription = text(root, QStringLiteral("session_description"),
                                       QStringLiteral("session_description"));
    metadata.institution = text(root, QStringLiteral("institution"), QStringLiteral("institution"));
    metadata.lab = text(root, QStringLiteral("lab"), QStringLiteral("lab"));
    metadata.timeZone = text(root, QStringLiteral("time_zone"), QStringLiteral("time_zone"));
    if (!metadata.timeZone.isEmpty() && !QTimeZone::isTimeZoneIdAvailable(metadata.timeZone.toUtf8()))
        throw Refusal(QStringLiteral("time_zone"),
                      quoted(metadata.timeZone) + QStringLiteral(" is not an IANA time zone (such as Europe/Berlin)"));

    // The text fields and the time zone are read first, then experimenter, subject and electrodes.
    // The first refusal ends the reading.
    metadata.experimenters = readExperimenters(root.value(QStringLiteral("experimenter")));
    const QJsonValue subject = root.value(QStringLiteral("subject"));
    if (!subject.isUndefined() && !subject.isNull())
        metadata.subject = readSubject(object(subject, QStringLiteral("subject")));

    metadata.electrodes = readElectrodes(root.value(QStringLiteral("electrodes")));
    return metadata;
}

// Empty values are left out, and text() reads a missing key as empty. So toJson followed by
// fromJson gives the same fields back.
void setText(QJsonObject &json, const QString &key, const QString &value)
{
    if (!value.isEmpty())
        json.insert(key, value);
}

} // namespace

// error must point to a QString: it is cleared on success and filled on a refusal. Only Refusal is
// caught, and after one a default Metadata is returned.
Metadata Metadata::fromJson(const QByteArray &json, QString *error)
{
    try {
        Metadata metadata = read(json);
        error->clear();
        return metadata;
    } catch (const Refusal &refusal) {
        *error = refusal.text;
        return Metadata();
    }
}

// Writes only the keys that hold values. The subject object appears only when subject.isEmpty() is
// false, and a mode of Unknown is left out.
QJsonObject Metadata::toJson() const
{
    QJsonObject json;
    setText(json, QStringLiteral("session_description"), sessionDescription);
    if (!experimenters.isEmpty())
        json.insert(QStringLiteral("experimenter"), QJsonArray::fromStringList(experimenters));
    setText(json, QStringLiteral("institution"), institution);
    setText(json, QStringLiteral("lab"), lab);
    setText(json, QStringLiteral("time_zone"), timeZone);
    if (!subject.isEmpty()) {
        QJsonObject fields;
        setText(fields, QStringLiteral("subject_id"), subject.subjectId);
        setText(fields, QStringLiteral("species"), subject.species);
        setText(fields, QStringLiteral("sex"), subject.sex);
        setText(fields, QStringLiteral("age"), subject.age);
        setText(fields, QStringLiteral("date_of_birth"), subject.dateOfBirth);
        setText(fields, QStringLiteral("description"), subject.description);
        json.insert(QStringLiteral("subject"), fields);
    }
    if (!electrodes.isEmpty()) {
        QJsonArray list;
        for (const ElectrodeMetadata &electrode : electrodes) {
            QJsonObject fields;
            setText(fields, QStringLiteral("name"), electrode.name);
            setText(fields, QStringLiteral("channel"), electrode.channel);
            setText(fields, QStringLiteral("stimulus"), electrode.stimulus);
            if (electrode.mode != ElectrodeMetadata::Mode::Unknown)
                fields.insert(QStringLiteral("mode"),
                              electrode.mode == ElectrodeMetadata::Mode::CurrentClamp ? currentClamp : voltageClamp);
            setText(fields, QStringLiteral("description"), electrode.description);
            list.append(fields);
        }
        json.insert(QStringLiteral("electrodes"), list);
    }
    return json;
}

// Compares each electrode's channel with the names of the recording's analog channels only;
// stimulus is not compared. The first electrode that fails is reported, for example
// "electrodes[0].channel: a.h5 has no active input "AI3" (it has AI0, AI1)".
QString Metadata::mismatch(const RecordingFacts &recording) const
{
    QStringList inputs;
    for (const RecordingChannel &channel : recording.analogChannels)
        inputs << channel.name;
    for (int i = 0; i < electrodes.size(); ++i) {
        if (!inputs.contains(electrodes.at(i).channel))
            return QStringLiteral("electrodes[%1].channel: %2 has no active input %3 (it has %4)")
                .arg(i)
                .arg(recording.fileName, quoted(electrodes.at(i).channel), inputs.join(QStringLiteral(", ")));
    }
    return QString();
}

// The subject counts as missing when subject_id, species or sex is empty, or when both age and
// date_of_birth are. The list is joined as "x, y and z" for three items and "x and y" for two; a
// single item stands alone.
QString Metadata::missingForArchive() const
{
    QStringList missing;
    if (subject.subjectId.isEmpty() || subject.species.isEmpty() || subject.sex.isEmpty()
        || (subject.age.isEmpty() && subject.dateOfBirth.isEmpty()))
        missing << QStringLiteral("the subject (subject_id, species, sex, age or date_of_birth)");
    if (experimenters.isEmpty())
        missing << QStringLiteral("the experimenter");
    if (sessionDescription.isEmpty())
        missing << QStringLiteral("a session description");
    if (missing.isEmpty())
        return QString();
    const QString last = missing.takeLast();
    const QString listed = missing.isEmpty() ? last
                                             : missing.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return QStringLiteral("Note: an archive of NWB files will ask for %1, which NWB details can give").arg(listed);
}

} // namespace nwb
