// SPDX-License-Identifier: GPL-3.0-or-later
#include "rangeoptions.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// A sweep number: digits only, so that "-" stays the separator.
bool parseSweepNumber(const QString &text, qint64 &number)
{
    if (text.isEmpty())
        return false;
    // Only ASCII digits pass, so a sign or space is refused; this is why "-5" can only be read by
    // the caller as "up to sweep 5".
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    // A long digit string can still fail here, by overflowing qint64.
    number = text.toLongLong(&ok);
    return ok;
}

} // namespace

RangeParse parseSweepRange(const QString &text, ConversionOptions &options)
{
    RangeParse notARange{QStringLiteral("--sweeps needs A-B, A-, -B or N (sweep numbers), not '%1'").arg(text)};
    // Only the first dash splits; since numbers are digits only, "1-2-3" leaves "2-3" after it,
    // which is refused.
    const int dash = text.indexOf(QLatin1Char('-'));
    qint64 first = 0;
    // These defaults are the open ends: "A-" keeps last at the largest qint64, and "-B" keeps
    // first at 0.
    qint64 last = std::numeric_limits<qint64>::max();
    if (dash < 0) {
        if (!parseSweepNumber(text, first))
            return notARange;
        last = first;
    } else {
        const QString from = text.left(dash);
        const QString to = text.mid(dash + 1);
        // "-" alone names no end and is refused; an empty side keeps its default from above.
        if ((from.isEmpty() && to.isEmpty()) || (!from.isEmpty() && !parseSweepNumber(from, first))
            || (!to.isEmpty() && !parseSweepNumber(to, last)))
            return notARange;
        // "5-2" ends here; "N" alone cannot, since it gives first equal to last.
        if (first > last)
            return {QStringLiteral("--sweeps %1 selects no sweep: its first number is above its last").arg(text)};
    }
    // The options are changed only once the whole value has been taken.
    options.selectSweeps = true;
    options.firstSweep = first;
    options.lastSweep = last;
    return {};
}

RangeParse parseTimeRange(const QString &text, ConversionOptions &options)
{
    // A number may hold a dash of its own (1e-3): the separator is the dash
    // with a number on either side.
    const QLocale c = QLocale::c();
    // Each dash is tried from the left until both sides read as numbers: in "1e-3-0.5" the first
    // dash leaves "3-0.5", which is no number, so the second dash gives 0.001 and 0.5.
    for (int dash = text.indexOf(QLatin1Char('-')); dash >= 0; dash = text.indexOf(QLatin1Char('-'), dash + 1)) {
        bool fromOk = false;
        bool toOk = false;
        // The C locale reads "." as the decimal point whatever the user's locale is.
        const double from = c.toDouble(text.leftRef(dash), &fromOk);
        const double to = c.toDouble(text.midRef(dash + 1), &toOk);
        if (!fromOk || !toOk)
            continue;
        // The first dash where both sides parse decides; a bad value there is refused, not passed
        // over for a later dash: "-1-2" splits at its second dash and is refused as negative.
        if (!std::isfinite(from) || !std::isfinite(to) || from < 0.0 || to < 0.0)
            return {QStringLiteral("--time %1: both times must be finite and not negative").arg(text)};
        // Equal ends are refused too: with TO excluded, "0.5-0.5" would select no sample.
        if (!(from < to))
            return {QStringLiteral("--time %1: FROM must be less than TO").arg(text)};
        options.selectTime = true;
        options.timeFrom = from;
        options.timeTo = to;
        return {};
    }
    // Reached when there is no dash, or no dash with a number on both sides.
    return {QStringLiteral("--time needs FROM-TO in seconds (0.3-0.7), not '%1'").arg(text)};
}

RangeParse parseRanges(const QCommandLineParser &parser, const QCommandLineOption &sweeps,
                       const QCommandLineOption &time, ConversionOptions &options)
{
    // --sweeps is parsed first; if it fails, its problem is returned and --time is not looked at.
    if (parser.isSet(sweeps)) {
        RangeParse parsed = parseSweepRange(parser.value(sweeps), options);
        if (!parsed.ok())
            return parsed;
    }
    if (parser.isSet(time))
        return parseTimeRange(parser.value(time), options);
    return {};
}
