// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STIMULUSLIBRARY_H
#define STIMULUSLIBRARY_H

#include "stimuluswaveform.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <map>
#include <optional>

class H5Document;

// What a recording's analog outputs played in each sweep, rebuilt from the
// stimulus library of its header: the maps and sequences, the bindings of
// output channels to stimuli, and each stimulus's parameters (arithmetic in
// the sweep's episode index). Only the header is read; the recorded inputs
// are never used.
class StimulusLibrary
{
public:
    // What the header says elsewhere: the version text, the acquisition's
    // rate (as corrected for old versions) and the names of the sweeps.
    struct Recording
    {
        QString version;
        double acquisitionRate = 0.0;
        QStringList sweepNames;
    };

    // One output channel's stimulus in one sweep.
    struct Episode
    {
        StimulusWaveform waveform;
        double multiplier = 0.0;
        StimulusTiming timing;
        // "SquarePulse Delay=0.25 Duration=0.5 Amplitude=5 DCOffset=0", or
        // why nothing was played.
        QString description;
    };

    // Reads the library below the header of the document's current group,
    // the root. What keeps channels, or all of them, from having a column is
    // reported in lines, once each; the rest is kept.
    void read(H5Document &document, const Recording &recording, QStringList &lines);

    // The output channels that get a column, in channel order.
    int channelCount() const { return int(columns.size()); }
    QString channelName(int channel) const { return columns.at(channel).name; }
    QString channelUnits(int channel) const { return columns.at(channel).units; }
    double channelScale(int channel) const { return columns.at(channel).scale; }

    Episode episode(int channel, const QString &sweepName) const;
    // Samples first ... first + count - 1 of the channel's column in the sweep.
    void column(const Episode &episode, int channel, qint64 first, qint64 count, double *values) const;

private:
    struct Stimulus
    {
        std::optional<StimulusShape> shape;
        QString type;
        QStringList parameters;
        // Why it cannot be rebuilt; empty when it can.
        QString refusal;
    };
    struct Binding
    {
        // Index into stimuli; -1 when the binding names no stimulus.
        int stimulus = -1;
        double multiplier = 0.0;
    };
    struct Map
    {
        QHash<QString, Binding> bindings;
        double duration = 0.0;
    };
    struct Channel
    {
        QString name;
        QString units;
        double scale = 0.0;
    };

    // Each throws ConversionFailure, with the reason, when no channel can
    // get a column.
    void readLibrary(const Recording &recording, QStringList &lines);
    void readChannels(QStringList &lines);
    void readSelection(const QString &library, bool inline_);
    void readSequence(const QString &library, int index);
    int readIndexedMap(const QString &library, int index);
    int readMap(const QString &path, bool inline_, const QString &library);
    Binding readBinding(const QString &map, int k, double multiplier, bool inlineMap, const QString &library);
    int readStimulus(const QString &path);
    int readIndexedStimulus(const QString &library, int index);
    QString refusalOf(const Stimulus &stimulus) const;
    void refuseChannels(const Recording &recording, QStringList &lines);

    std::optional<double> number(const QString &path);
    double requiredNumber(const QStringList &paths);
    std::optional<double> firstNumber(const QStringList &paths);
    QVector<double> numbers(const QStringList &paths, int count);
    std::optional<QStringList> texts(const QStringList &paths);
    QString requiredText(const QStringList &paths);
    int requiredCount(const QString &path);

    // The episode of a sweep name: its number minus the run's first, plus 1.
    std::optional<double> episodeIndex(const QString &sweepName) const;
    // The map played in episode i, or -1.
    int mapOfEpisode(double i) const;

    H5Document *document = nullptr;
    double version = 0.0;
    double stimulusRate = 0.0;
    double acquisitionRate = 0.0;
    bool indexed = false;
    bool repeat = false;
    bool plainMap = false;
    bool sweepBased = false;
    double sweepDuration = 0.0;
    double firstSweep = 1.0;
    QVector<Stimulus> stimuli;
    QVector<Map> maps;
    // The map of each position of the played sequence (-1: none); one for a map.
    QVector<int> sequence;
    // Library indices already read, to their place in maps and stimuli.
    std::map<int, int> libraryMaps;
    std::map<int, int> libraryStimuli;
    QVector<Channel> outputs;
    QVector<Channel> columns;
};

#endif // STIMULUSLIBRARY_H
