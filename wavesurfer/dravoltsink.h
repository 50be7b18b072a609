// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef DRAVOLTSINK_H
#define DRAVOLTSINK_H

#include "dravoltdocument.h"
#include "recordingsink.h"

#include <QStringList>

// Writes what a recording reader gives into a Dravolt document: a time
// column, each sweep's columns, then the notes ("WaveSurfer file", and the
// recording's details when asked for), the traces and the groups. The owner
// opens and closes the document; the sink writes between the two.
class DravoltDocumentSink : public RecordingSink
{
public:
    DravoltDocument &document() { return dravoltDocument; }
    // Whether the notes list the recording's details.
    void setDetails(bool details) { withDetails = details; }

    bool needsSweepStartTimes() const override { return withDetails; }
    void beginRecording(const RecordingFacts &recording) override;
    void sweepLeftOut(const LeftOutSweep &sweep) override;
    void beginSweep(const SweepFacts &sweep) override;
    void beginColumn(const ColumnFacts &column) override;
    void addValues(const ColumnBlock &block) override;
    void endSweep(const SweepFacts &sweep) override;
    void endRecording() override;

private:
    QString notes() const;

    DravoltDocument dravoltDocument;
    bool withDetails = false;
    RecordingFacts facts;
    // The sweeps' lines of the notes, as the sweeps come.
    QStringList sweepNotes;
};

#endif // DRAVOLTSINK_H
