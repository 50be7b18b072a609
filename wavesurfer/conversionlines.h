// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERSIONLINES_H
#define CONVERSIONLINES_H

#include <QString>

// The line that the front ends write after each file's lines.
inline constexpr char conversionSeparatorLine[] = "------";

// Every line that reports a failure has this one form: "Error: ", what
// failed, and, when the reason is known apart from it, ": " and the reason.
// The HDF5 layer words its messages the same way. One older text keeps its
// own form: the refusal of a file that is not HDF5 ("Not a WaveSurfer
// file. ..."); and where a document cannot be created, its reason follows
// on a line of its own.
inline QString failureLine(const QString &what, const QString &reason = QString())
{
    QString line = QStringLiteral("Error: ") + what;
    if (!reason.isNull())
        line += QStringLiteral(": ") + reason;
    return line;
}

#endif // CONVERSIONLINES_H
