// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERSIONLINES_H
#define CONVERSIONLINES_H

#include <QString>

#include <algorithm>

// The line that the front ends write after each file's lines.
inline constexpr char conversionSeparatorLine[] = "------";

// Every line that reports a failure has this one form: "Error: ", what
// failed, and, when the reason is known apart from it, ": " and the reason.
// The HDF5 layer words its messages the same way. One older text keeps its
// own form: the refusal of a file that is not HDF5 ("Not a WaveSurfer
// file. ..."); and where a document cannot be created, its reason follows
// on a line of its own.
inline QString failureText(const QString &what, const QString &reason = QString())
{
    return reason.isNull() ? what : what + QStringLiteral(": ") + reason;
}

// A failure kept apart from its line (a refused sweep's, shown in the notes
// too) is kept as failureText gives it.
inline QString failureLine(const QString &what, const QString &reason = QString())
{
    return QStringLiteral("Error: ") + failureText(what, reason);
}

// The last line of a file converted: its document is complete, in place and
// outlasts a power cut under its name.
inline constexpr char convertedLine[] = "Successfully converted file to new Dravolt file";

// The failure of a document that took its name but whose folder could not
// be synced (reason: the document's path and the system's reason): it is
// kept, yet not counted as converted, since a power cut may still take it
// back.
inline QString unsyncedFolderText(const QString &reason)
{
    return failureText(QStringLiteral("the Dravolt file is in place, but its folder could not be synced, so it may "
                                      "not outlast a power cut"),
                       reason);
}

enum class LineKind { Plain, Warning, Failure };

// What a conversion's line reports, for the front ends to mark it.
inline LineKind lineKind(const QString &line)
{
    if (line.startsWith(QLatin1String("Error: ")) || line.startsWith(QLatin1String("Not a WaveSurfer file.")))
        return LineKind::Failure;
    if (line.startsWith(QLatin1String("Warning: ")))
        return LineKind::Warning;
    return LineKind::Plain;
}

// A line as it is shown: control characters (a file may be named with any)
// escaped as \n, \t, \r or \xHH, and the Unicode line and paragraph
// separators as \u2028 and \u2029, so that no name can start a line of its
// own or move the cursor. Everything else, backslashes included, is shown
// as it is.
inline QString printableLine(const QString &line)
{
    const auto special = [](QChar c) {
        const ushort u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029;
    };
    if (std::none_of(line.begin(), line.end(), special))
        return line;
    QString shown;
    shown.reserve(line.size() + 8);
    for (const QChar c : line) {
        if (!special(c))
            shown += c;
        else if (c == QLatin1Char('\n'))
            shown += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            shown += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            shown += QStringLiteral("\\r");
        else if (c.unicode() >= 0x2028)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return shown;
}

// A number as a user reads it in a line: at most decimals digits after
// the point, without trailing zeros ("30003.0003", "20000"), where the
// shortest exact text would show digits that carry no meaning.
inline QString shortNumber(double value, int decimals = 4)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// A file's name without its folder, as printableLine shows it.
QString printableName(const QString &path);

#endif // CONVERSIONLINES_H
