// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RECORDEDSINK_H
#define RECORDEDSINK_H

#include "recordingsink.h"

#include <QString>
#include <QStringList>
#include <QVector>

// A recording sink that keeps everything it is given, for tests to look at:
// the recording's facts, the sweeps with their columns' values (and raw
// counts, where given) joined from their blocks, the sweeps left out, and
// the order of the calls.
class RecordedSink : public RecordingSink
{
public:
    struct Column
    {
        ColumnFacts facts;
        QVector<double> values;
        QVector<short> raw;
        // Whether every block started where the last one ended.
        bool contiguous = true;
    };
    struct Sweep
    {
        SweepFacts facts;
        QVector<Column> columns;
    };

    bool startTimes = true;
    RecordingFacts recording;
    QVector<Sweep> sweeps;
    QVector<LeftOutSweep> leftOut;
    // "recording", "sweep NAME", "left out NAME", "column NAME", "end sweep
    // NAME", "end", in the order they came.
    QStringList calls;
    bool ended = false;

    bool needsSweepStartTimes() const override { return startTimes; }
    void beginRecording(const RecordingFacts &facts) override
    {
        recording = facts;
        calls << QStringLiteral("recording");
    }
    void sweepLeftOut(const LeftOutSweep &sweep) override
    {
        leftOut << sweep;
        calls << QStringLiteral("left out ") + sweep.name;
    }
    void beginSweep(const SweepFacts &sweep) override
    {
        sweeps << Sweep{sweep, {}};
        calls << QStringLiteral("sweep ") + sweep.name;
    }
    void beginColumn(const ColumnFacts &column) override
    {
        sweeps.last().columns << Column{column, {}, {}, true};
        calls << QStringLiteral("column ") + column.name;
    }
    void addValues(const ColumnBlock &block) override
    {
        Column &column = sweeps.last().columns.last();
        column.contiguous = column.contiguous && block.offset == column.values.size();
        for (qint64 k = 0; k < block.count; ++k) {
            column.values << block.values[k];
            if (block.raw)
                column.raw << block.raw[k];
        }
    }
    void endSweep(const SweepFacts &sweep) override { calls << QStringLiteral("end sweep ") + sweep.name; }
    void endRecording() override
    {
        ended = true;
        calls << QStringLiteral("end");
    }
};

#endif // RECORDEDSINK_H
