// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STIMULUSLIBRARY_H
#define STIMULUSLIBRARY_H

#include "stimuluswaveform.h"

#include <QHash>
#include <QPair>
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
        // The sweeps converted: all of the file's, or those chosen.
        QStringList sweepNames;
        // Columns of a sweep's own (analog and digital inputs): stimulus
        // columns are limited to a few for each. 0: no limit.
        int recordedChannels = 0;
        // Early releases numbered trials instead of sweeps.
        bool trials = false;
    };

    // More analog outputs than a board has are damage; more stimulus
    // columns than this per recorded channel would make a document mostly
    // of what was never recorded.
    static constexpr int maxOutputs = 256;
    static constexpr int maxColumnsPerChannel = 4;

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
    // The name as lines show it: a long one shortened.
    QString shownChannelName(int channel) const { return shownName(channelName(channel)); }
    static QString shownName(const QString &name);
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
        // The binding of each output, in the order of outputs.
        QVector<Binding> bindings;
        double duration = 0.0;
    };
    struct Channel
    {
        QString name;
        QString units;
        double scale = 0.0;
    };
    enum class Outputable { InlineMap, InlineSequence, IndexedMap, IndexedSequence };

    // Each throws ConversionFailure, with the reason, when no channel can
    // get a column.
    void readLibrary(const Recording &recording, QStringList &lines);
    void readChannels(QStringList &lines);
    void readSelection(bool inline_);
    double readFirstSweep(const Recording &recording, QStringList &lines);
    // The map at a position of the outputable, read the first time it is
    // asked; -1 when that position plays none.
    int mapAt(int position);
    int readIndexedMap(int index);
    int readMap(const QString &path, bool inline_);
    Binding readBinding(const QString &map, int k, double multiplier, bool inlineMap);
    int readStimulus(const QString &path);
    int readIndexedStimulus(int index);
    QString refusalOf(const Stimulus &stimulus) const;
    QString refusalOf(const Channel &channel, int output, const Recording &recording) const;
    void refuseChannels(const Recording &recording, QStringList &lines);

    std::optional<double> number(const QString &path);
    double requiredNumber(const QStringList &paths);
    std::optional<double> firstNumber(const QStringList &paths);
    QVector<double> numbers(const QStringList &paths, int count);
    // The first count entries of a table, within the limits every table
    // of the library is held to.
    std::optional<QStringList> tableTexts(const QString &path, int count);
    QVector<double> tableNumbers(const QString &path, int count);
    void checkTable(const QString &path, int count);
    std::optional<QStringList> texts(const QStringList &paths);
    QString requiredText(const QStringList &paths);
    int requiredCount(const QString &path);
    // Counts one more of what is read, refusing the library past limit.
    void spend(int &spent, int limit, const char *what);

    // The episode of a sweep name: its number minus the run's first, plus 1.
    std::optional<double> episodeIndex(const QString &sweepName) const;
    // The position in the outputable played in episode i, or -1.
    int positionOfEpisode(double i) const;
    // The map played in a sweep, -1 for none: read by read() for its sweeps.
    int mapOfSweep(const QString &sweepName) const;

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
    QString library;
    Outputable outputable = Outputable::IndexedMap;
    // The selected outputable's group (inline), or sequence's (indexed).
    QString outputablePath;
    int selectedMap = 0;
    int libraryMapCount = 0;
    // Read with the first binding that needs it.
    int libraryStimulusCount = -1;
    QVector<Stimulus> stimuli;
    QVector<Map> maps;
    // The map of each position of the played outputable (-1: none, -2: not
    // read, as no chosen sweep plays it); one for a map.
    QVector<int> sequence;
    // The maps the chosen sweeps play, each with the first sweep to play it,
    // in the order of the sweeps.
    QVector<QPair<int, QString>> playedMaps;
    // Library indices already read, to their place in maps and stimuli.
    std::map<int, int> libraryMaps;
    std::map<int, int> libraryStimuli;
    // What has been read, for the limits on the whole library.
    int mapsRead = 0;
    int bindingsRead = 0;
    int stimuliRead = 0;
    qint64 tableBytesRead = 0;
    QVector<Channel> outputs;
    QVector<Channel> columns;
    // The output of each column.
    QVector<int> columnOutputs;
};

#endif // STIMULUSLIBRARY_H
