// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WAVESURFERCONVERTER_H
#define WAVESURFERCONVERTER_H

#include "conversionjob.h"
#include "dravoltsink.h"
#include "sweeppreview.h"
#include "wavesurferreader.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class ConversionFailure;

// Converts WaveSurfer recordings into Dravolt documents, one path at a time:
// a WaveSurferReader feeds a DravoltDocumentSink. The window and the command
// line each own one; every step is reported as a line through the line sink
// and the samples written through the progress sink, and the result says how
// the file ended.
class WaveSurferConverter
{
public:
    using LineSink = WaveSurferReader::LineSink;
    // Samples written so far of the file being converted, out of total.
    using ProgressSink = WaveSurferReader::ProgressSink;

    explicit WaveSurferConverter(ConversionOptions options = ConversionOptions());
    ~WaveSurferConverter();

    WaveSurferConverter(const WaveSurferConverter &) = delete;
    WaveSurferConverter &operator=(const WaveSurferConverter &) = delete;

    void setLineSink(LineSink sink) { lineSink = std::move(sink); }
    void setProgressSink(ProgressSink sink) { reader.setProgressSink(std::move(sink)); }
    // For tests: called with the recording's path once the file opened is
    // found to be a regular file, before the HDF5 library opens it, so that
    // the file can be swapped meanwhile.
    void setAfterCheckHook(std::function<void(const QString &path)> hook) { reader.setAfterCheckHook(std::move(hook)); }
    const ConversionOptions &options() const { return conversionOptions; }
    // Takes effect from the next conversion.
    void setOptions(const ConversionOptions &options) { conversionOptions = options; }
    // Leaves the sync of each document's folder to the caller, as
    // DravoltDocument::setFolderSyncLeftToCaller does; the line that reports
    // a document converted is then the caller's too.
    void setFolderSyncLeftToCaller(bool left) { documentSink.document().setFolderSyncLeftToCaller(left); }

    // Converts the recording at path into the document at documentPath, or
    // next to the recording when documentPath is empty.
    ConversionResult convert(const QString &path, const QString &documentPath = QString());

    // The document's path next to the recording: only the final ".h5"
    // becomes ".dvlt".
    static QString outputPath(const QString &path);

    // The sweep asked for, as a document of the recording with the
    // request's options would hold it, brought down to the request's width;
    // reads nothing but that sweep's samples and writes nothing. Takes the
    // request's options from then on.
    SweepPreview preview(const PreviewRequest &request);

private:
    void appendLine(const QString &line);
    // Opens the recording and the document, and converts the one into the
    // other.
    void openAndConvert(const QString &path, const QString &documentPath);
    // The one place a failure becomes lines; returns the last one's text as
    // ConversionResult::failure keeps it.
    QString reportFailure(const QString &path, const ConversionFailure &failure,
                          const QString &documentPath = QString());
    void previewSweep(const PreviewRequest &request, SweepPreview &result);

    ConversionOptions conversionOptions;
    LineSink lineSink;
    QStringList reportedLines;
    WaveSurferReader reader;
    DravoltDocumentSink documentSink;

    // The documents written so far, by device and inode, with the recording
    // each belongs to. The planner decides which recordings share a document
    // before anything is written; only a written document shows that names
    // differing in case are one file where a mounted file system folds case,
    // so this last guard keeps the second from replacing the first.
    struct WrittenDocument
    {
        QString documentPath;
        QPair<quint64, quint64> recording;
        QString recordingText;
    };
    QHash<QPair<quint64, quint64>, WrittenDocument> documentsWritten;
    // Refuses path when its document is one written earlier for another
    // recording, by the file system's answer.
    void checkEarlierDocument(const QString &path, const QString &documentPath) const;
    void noteDocument(const QString &path, const QString &documentPath);

    // The recording the last preview planned, so that the next sweep of
    // that recording is read without a new look as long as the file is the
    // same, unchanged.
    struct PreviewLook
    {
        bool valid = false;
        QString path;
        ConversionOptions options;
        quint64 device = 0;
        quint64 index = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
    };
    PreviewLook previewLook;
};

#endif // WAVESURFERCONVERTER_H
