// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CHILDPROCESSES_H
#define CHILDPROCESSES_H

#include <QDir>
#include <QFile>
#include <QStringList>

// The process numbers of this process's children, as the system lists them
// (Linux); ended ones that nobody has waited for count too.
inline QStringList childProcesses()
{
    QStringList children;
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(thread));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QString &child : QString::fromLatin1(list.readAll()).split(QLatin1Char(' '))) {
            if (!child.isEmpty())
                children << child;
        }
    }
    return children;
}

#endif // CHILDPROCESSES_H
