// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef HOSTILESTIMULUS_H
#define HOSTILESTIMULUS_H

#include <QString>
#include <QStringList>

// Recordings of well under 1 MB whose stimulus libraries declare what
// would cost gigabytes or minutes to read whole: tables of gigabytes held
// as a fill value, tables and stimuli shared by many names, thousands of
// maps and bindings, tens of thousands of outputs. Each is one input
// channel (or more, where said) recorded in three sweeps of 100 samples at
// 1000 Hz, its outputs' library written as 1.0.2 writes it and then made
// hostile.
enum class HostileStimulus {
    // A stimulus's Delay: 33,000 texts of 65,000 bytes, never written.
    HugeParameterTable,
    // 1,024 stimuli, one group under every name, whose parameter table
    // declares 16 MiB.
    SharedHugeTable,
    // 80 outputs of 16 inputs bound to 80 stimuli (one group) whose four
    // parameters are one table of exactly 1 MiB: 64 KiB read per parameter.
    SharedTableAtLimit,
    // A sequence of 1,024 maps (one group) of 1,024 bindings each, the
    // last binding AO0 to a pulse.
    ThousandMapsOfThousandBindings,
    // As stored before 0.94: the selected sequence of 512 maps (one group)
    // of 512 bindings, each with its stimulus inline (one group), the first
    // binding AO0.
    InlineSequence,
    // 65,536 outputs declared (never written).
    ManyOutputs,
    // 256 outputs with names of 4,096 bytes, all but the first not driven.
    NotDrivenAtLimit,
    // 256 driven outputs for one input.
    ColumnsBeyondInputs,
};

QStringList hostileStimulusNames();
// The shape of a name of hostileStimulusNames; false for another name.
bool hostileStimulusNamed(const QString &name, HostileStimulus &shape);
QString hostileStimulusName(HostileStimulus shape);
// Writes the whole recording.
void writeHostileStimulus(const QString &fileName, HostileStimulus shape);

#endif // HOSTILESTIMULUS_H
