// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef DRAVOLTDOCUMENT_H
#define DRAVOLTDOCUMENT_H

#include "filesystem.h"

#include <QDataStream>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

class GatheredBlocks;

// How opening or committing a document went: done, or the document's path
// and the system's reason ("PATH: reason").
class [[nodiscard]] DocumentResult
{
public:
    DocumentResult() = default;
    DocumentResult(const QString &path, const QString &reason);

    explicit operator bool() const { return problem.isNull(); }
    QString errorString() const { return problem; }

private:
    QString problem;
};

// Writes a Dravolt document (big-endian, one forward pass).
//
// The document goes to a temporary file beside the target and replaces the
// target only when closeDravoltFile() commits it, so a failed or abandoned
// conversion never leaves a half-written document or clobbers an older one.
// A target that is a symbolic link is replaced by the document: the link goes,
// whatever it points to is left alone. The temporary file has no name where
// the file system allows it; elsewhere its name tells which process on which
// machine writes it (TemporaryDocuments::pathFor), so that what a killed
// process left can be recognised and removed.
class DravoltDocument
{
public:
    DravoltDocument();
    virtual ~DravoltDocument();

    DravoltDocument(const DravoltDocument &) = delete;
    DravoltDocument &operator=(const DravoltDocument &) = delete;

    DocumentResult openDravoltFile(QString fileName);
    // Commits the document when one is open. Fails when anything written
    // since opening failed to reach the disk; the target is then left as it
    // was. Closing nothing succeeds. The name is made durable too: success
    // means the document outlasts a power cut under its name.
    DocumentResult closeDravoltFile();
    // After a failed closeDravoltFile(): the document did take its name, but
    // its folder could not be synced, so a power cut may still undo that.
    bool isInPlace() const { return inPlace; }
    // Leaves the sync of the folder, which makes a committed document's name
    // outlast a power cut, to the caller (who may sync it once for several
    // documents): closeDravoltFile() then returns true once the document is on
    // the disk and has its name.
    void setFolderSyncLeftToCaller(bool left) { folderSyncLeftToCaller = left; }
    bool isFolderSyncLeftToCaller() const { return folderSyncLeftToCaller; }
    // Abandons the open document: nothing of it reaches the target.
    void discardDravoltFile();
    bool isOpen() const;

    void setChannelNameAndUnits(QStringList names, QStringList units);
    void writeDravoltHeader(int numberOfColumns);
    void writeDravoltSeriesColumn(int numberOfPoints, QString title, double firstValue, double increment);
    void writeDravoltDoubleColumn(int numberOfPoints, QString title, double *values);
    void writeDravoltCommentAndNotes(QString comment, QString notes);
    void writeDravoltTraces(int numberOfChannels, int numberOfSweeps);
    void writeTraceState(int channelIndex, int xColumn, int yColumn);
    void writeDravoltGroups(int numberOfGroups);

    // Block-wise form of writeDravoltDoubleColumn for long columns: the column
    // head, then its values in as many blocks as the caller likes. The values
    // must add up to numberOfPoints.
    void beginDravoltDoubleColumn(int numberOfPoints, const QString &title);
    void writeDravoltValues(const double *values, qint64 count);

protected:
    // Makes the names in folder outlast a power cut: the one step of the
    // commit that differs between systems (where the rename itself writes
    // through, there is nothing left to do).
    virtual platform::SystemResult syncFolder(const QString &folder);

private:
    DocumentResult openTemporary(const QString &fileName);
    DocumentResult makeNameDurable();
    void dropTemporary();

    QFile file;
    // What the stream writes reaches the file through here.
    std::unique_ptr<GatheredBlocks> blocks;
    QDataStream stream;
    QStringList channelNames;
    QStringList channelUnits;
    QString targetPath;
    bool inPlace = false;
    bool folderSyncLeftToCaller = false;
    // Empty while the temporary file has no name yet.
    QString temporaryPath;
    qint64 writtenBack = 0;
    // A sync of what was written, running while the writing goes on; its
    // failure fails the document.
    std::unique_ptr<platform::BackgroundSync> backgroundSync;
    qint64 syncStartedAt = 0;
    platform::SystemResult backgroundSyncFailure;
    void startWriteBack();
    void finishBackgroundSync();
};

#endif // DRAVOLTDOCUMENT_H
