// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SWEEPNAMES_H
#define SWEEPNAMES_H

#include <QString>

// Where the number that ends a sweep's name begins (sweep_0007: at its 7th
// character); the name's length when it ends in none. Only ASCII digits are
// a sweep's: other scripts' digits are part of its name.
inline int sweepNumberStart(const QString &name)
{
    int start = name.size();
    while (start > 0 && name.at(start - 1).unicode() < 128 && name.at(start - 1).isDigit())
        --start;
    return start;
}

#endif // SWEEPNAMES_H
