// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RANGEOPTIONS_H
#define RANGEOPTIONS_H

#include "conversionjob.h"

#include <QCommandLineParser>
#include <QString>

// The values of --sweeps (A-B, A-, -B or N: sweep numbers, both ends
// included) and --time (FROM-TO in seconds, FROM included, TO not), set in
// options; false, with what is wrong in problem, for a value that is not one.
bool parseSweepRange(const QString &text, ConversionOptions &options, QString &problem);
bool parseTimeRange(const QString &text, ConversionOptions &options, QString &problem);
// Both, for the options that parser found set.
bool parseRanges(const QCommandLineParser &parser, const QCommandLineOption &sweeps, const QCommandLineOption &time,
                 ConversionOptions &options, QString &problem);

#endif // RANGEOPTIONS_H
