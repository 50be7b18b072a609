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
    QVector<DravoltTrace> traces;
    QVector<DravoltGroup> groups;
};

DravoltContents readDravolt(const QByteArray &bytes);
DravoltContents readDravoltFile(const QString &fileName);

#endif // DRAVOLTREADER_H
