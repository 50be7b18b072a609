// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionlines.h"

#include <QFileInfo>

QString printableName(const QString &path)
{
    // The escaping keeps a name with control characters from breaking the line it is printed in.
    return printableLine(QFileInfo(path).fileName());
}
