// SPDX-License-Identifier: GPL-3.0-or-later
#include "applicationidentity.h"

#include <QCoreApplication>

void setApplicationIdentity()
{
    // QSettings built without names takes these three values to choose where settings are stored.
    QCoreApplication::setOrganizationName(QStringLiteral("Dravolt Scientific"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("dravolt-scientific.com"));
    QCoreApplication::setApplicationName(QStringLiteral("DravFileConverter"));
}

QByteArray versionText(const char *program)
{
    // DRAV_VERSION must be a string literal, joined to the text around it at compile time; the
    // result ends with a newline.
    return QByteArray(program)
         + " " DRAV_VERSION
           "\n"
           "Copyright (C) 2026 Dravolt Scientific\n"
           "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}
