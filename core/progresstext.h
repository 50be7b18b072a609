// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PROGRESSTEXT_H
#define PROGRESSTEXT_H

#include <QString>

// What a long file's progress adds to its percentage: how much of the
// document is written and about how long the rest takes ("1.2 of 2.6 GB
// written, about 40 s left"), from the samples written of the file's total
// and the milliseconds since it started. Empty for a file that has not yet
// taken long enough to say.
QString progressDetail(qint64 done, qint64 total, qint64 elapsedMilliseconds);

// A size in bytes as a user reads it: "980 kB", "12.4 MB", "2.6 GB".
QString sizeText(qint64 bytes);

#endif // PROGRESSTEXT_H
