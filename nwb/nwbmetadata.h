// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NWBMETADATA_H
#define NWBMETADATA_H

#include "nwbwriter.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

struct RecordingFacts;

namespace nwb {

// An electrode as the person describes it: the input it was recorded on,
// the output that drove it, and the clamp mode.
struct ElectrodeMetadata
{
    enum class Mode { Unknown, CurrentClamp, VoltageClamp };

    QString name;
    QString channel;
    QString stimulus;
    Mode mode = Mode::Unknown;
    QString description;
};

// What only a person knows of a recording, given as JSON (the window keeps
// the same JSON in its settings):
//
//   {"session_description": "...", "experimenter": ["Last, First"],
//    "institution": "...", "lab": "...", "time_zone": "Europe/Berlin",
//    "subject": {"subject_id": "...", "species": "Mus musculus", "sex": "F",
//                "age": "P60D", "date_of_birth": "2024-01-02",
//                "description": "..."},
//    "electrodes": [{"name": "...", "channel": "AI0", "stimulus": "AO0",
//                    "mode": "current clamp", "description": "..."}]}
//
// Every key may be left out.
struct Metadata
{
    QString sessionDescription;
    QStringList experimenters;
    QString institution;
    QString lab;
    // An IANA name; empty: the computer's own zone.
    QString timeZone;
    Subject subject;
    QVector<ElectrodeMetadata> electrodes;

    // Reads JSON text. On failure error names the field and why
    // ("subject.sex: \"X\" is not one of M, F, U, O") and the result is
    // empty.
    static Metadata fromJson(const QByteArray &json, QString *error);
    QJsonObject toJson() const;

    // Why these electrodes cannot describe a recording with these inputs and
    // outputs (a channel it lacks), naming the field; empty when they can.
    QString mismatch(const RecordingFacts &recording) const;

    // What an archive asks for that is missing, as a note for a line; empty
    // when nothing is.
    QString missingForArchive() const;
};

} // namespace nwb

#endif // NWBMETADATA_H
