// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NUMBERTEXT_H
#define NUMBERTEXT_H

#include <QLocale>
#include <QString>

// A number with as many digits as make it exact and no more: the shortest
// text that reads back as the same double, without trailing zeros.
inline QString exactNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

#endif // NUMBERTEXT_H
