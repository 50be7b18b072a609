// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STIMULATIONWRITER_H
#define STIMULATIONWRITER_H

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The analog outputs of a generated recording and the stimulus library that
// says what they played, written into a recording's header the way each
// generation of WaveSurfer stored them.
struct GeneratedStimulus
{
    QString type = QStringLiteral("SquarePulse");
    // Names and expressions, as typed.
    QVector<QPair<QString, QString>> parameters;
    // From 0.962 every parameter is kept on the delegate; before, Delay,
    // Duration, Amplitude and DCOffset were kept on the stimulus itself.
    bool allOnDelegate = true;
};

struct GeneratedBinding
{
    QString channel;
    double multiplier = 1.0;
    // 1-based index of the stimulus in the library; 0 binds none.
    int stimulus = 1;
};

struct GeneratedMap
{
    double duration = 1.0;
    QVector<GeneratedBinding> bindings;
};

struct GeneratedOutput
{
    QString name;
    QString units = QStringLiteral("V");
    double scale = 1.0;
    bool overcommitted = false;
};

struct GeneratedStimulation
{
    enum class Layout {
        Flat,                 // 0.95 and later: header/StimulusLibrary, indexed
        IndexedInStimulation, // 0.94 to 0.947: header/Stimulation/StimulusLibrary, indexed
        SelectedOutputable,   // 0.9 to 0.933: the selected map or sequence itself
        NoLibrary,            // the fields, but no library
    };
    Layout layout = Layout::Flat;
    bool enabled = true;
    bool onAcquisitionTrigger = true;
    bool repeat = true;
    bool sweepBased = true;
    double rate = 20000.0;
    double sweepDuration = 1.0;
    // The number of the run's first sweep; NaN: not written.
    double firstSweep = 1.0;
    QVector<GeneratedOutput> outputs{{QStringLiteral("AO0")}};
    QVector<GeneratedStimulus> stimuli;
    QVector<GeneratedMap> maps;
    // Each sequence's maps, 1-based (0: unset).
    QVector<QVector<int>> sequences;
    // "ws.StimulusMap" or "ws.StimulusSequence" with its 1-based index; an
    // empty class selects nothing.
    QString selectedClass = QStringLiteral("ws.StimulusMap");
    int selectedIndex = 1;
};

// A SquarePulse of these parameter expressions and no offset.
GeneratedStimulus generatedSquarePulse(const QString &delay, const QString &duration, const QString &amplitude);

// Adds the outputs and the library to the header of an existing recording.
void appendStimulation(const QString &fileName, const GeneratedStimulation &stimulation);

#endif // STIMULATIONWRITER_H
