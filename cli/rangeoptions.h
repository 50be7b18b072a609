// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RANGEOPTIONS_H
#define RANGEOPTIONS_H

#include "conversionjob.h"

#include <QCommandLineParser>
#include <QString>

// What parsing a range option's value gave: the range set in the options,
// or what is wrong with the value.
struct [[nodiscard]] RangeParse
{
    // Empty when the value was taken.
    QString problem;

    bool ok() const { return problem.isEmpty(); }
};

// The values of --sweeps (A-B, A-, -B or N: sweep numbers, both ends
// included) and --time (FROM-TO in seconds, FROM included, TO not), set in
// options when they are one.
RangeParse parseSweepRange(const QString &text, ConversionOptions &options);
RangeParse parseTimeRange(const QString &text, ConversionOptions &options);
// Both, for the options that parser found set.
RangeParse parseRanges(const QCommandLineParser &parser, const QCommandLineOption &sweeps,
                       const QCommandLineOption &time, ConversionOptions &options);

#endif // RANGEOPTIONS_H
