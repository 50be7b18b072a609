// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef DRAVOLTREADER_H
#define DRAVOLTREADER_H

#include <QByteArray>
#include <QString>
#include <QVector>

// Parses a Dravolt document back into its sections, so that tests can state
// what a conversion wrote. Anything malformed makes ok false.
struct DravoltColumn
{
    int kind = 0;
    int points = 0;
    QString title;
    double firstValue = 0.0;
    double increment = 0.0;
    QVector<double> values;
};

struct DravoltTrace
{
    int xColumn = 0;
    int yColumn = 0;
    int channel = 0;
};

struct DravoltGroup
{
    QString name;
    QString units;
    int index = 0;
};

struct DravoltContents
{
    bool ok = false;
    QByteArray magic;
    int version = 0;
    QVector<DravoltColumn> columns;
    QString comment;
    QString notes;
    // Where the notes lie in the document, their byte count included.
    qint64 notesStart = 0;
    qint64 notesEnd = 0;
    QVector<DravoltTrace> traces;
    QVector<DravoltGroup> groups;
};

DravoltContents readDravolt(const QByteArray &bytes);
DravoltContents readDravoltFile(const QString &fileName);
// The document with other notes, everything else byte for byte the same;
// empty when the document cannot be read.
QByteArray withNotes(const QByteArray &document, const QString &notes);

#endif // DRAVOLTREADER_H
