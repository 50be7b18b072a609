// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERSIONPLANNER_H
#define CONVERSIONPLANNER_H

#include "conversionlines.h"
#include "recordingsearch.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// What to do with one recording of a run, settled before it is converted.
struct PlannedRecording
{
    enum Action { Convert, Refuse, Skip };
    Action action = Refuse;
    // The refusal or the skipped line; empty for a recording to convert.
    ConversionLine line;
    // Why it is refused, as failureText gives it.
    QString failure;
    QString documentPath;
    // Temporary documents of killed runs removed from the document's folder.
    QStringList removedTemporaries;
};

// Where each recording's document goes and whether it is converted at all,
// the same for the window and the command line: documents go next to their
// recordings, or under an output folder mirroring each recording's path below
// the folder it was found in (the recordings' folders are never written
// then); a recording whose document is up to date can be skipped; two
// recordings of one run never share a document.
class ConversionPlanner
{
public:
    ConversionPlanner();

    // Empty: next to each recording.
    void setOutputFolder(const QString &folder) { outputFolder = folder; }
    void setSkipExisting(bool skip) { skipExisting = skip; }
    // The files each conversion writes (ConversionOptions' writeDravolt and
    // writeNwb): a recording is up to date when each of them is.
    void setFormats(bool dravolt, bool nwb)
    {
        writeDravolt = dravolt || !nwb;
        writeNwb = nwb;
    }

    // name is how the recording's lines call it.
    PlannedRecording plan(const FoundRecording &recording, const QString &name);

private:
    struct Recorded
    {
        quint64 device = 0;
        quint64 inode = 0;
        QByteArray path;
        QString name;
    };

    QString documentPathFor(const FoundRecording &recording) const;
    static QStringList documentIdentities(const QString &documentPath);
    // Why the recording is refused, as failureText gives it; empty when it
    // is not.
    QString refusal(const FoundRecording &recording, const QString &name, const QString &documentPath);
    bool upToDate(const FoundRecording &recording, const QString &documentPath) const;
    static bool fileUpToDate(const FoundRecording &recording, const QString &path);
    QStringList prepareFolder(const QString &documentPath);

    QString outputFolder;
    bool skipExisting = false;
    bool writeDravolt = true;
    bool writeNwb = false;
    QDateTime started;
    // The recording each document of the run belongs to, by the document's
    // identity on the file system, so that two paths of one file are one
    // document.
    QHash<QString, Recorded> documentsOfRun;
    QSet<QString> preparedFolders;
};

#endif // CONVERSIONPLANNER_H
