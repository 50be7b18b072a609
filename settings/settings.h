// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SETTINGS_H
#define SETTINGS_H

#include <QBrush>
#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QSettings>
#include <QString>

#include <memory>

// Typed access to the per-user settings store of the application's identity.
// Construct one where it is needed and let it go: QSettings writes pending
// changes no later than its destruction, so the next object sees them.
// A read gives the default only when the key is absent; a present value that
// does not convert gives the type's empty value.
class Settings
{
public:
    Settings();

    int readInt(const QString &key, int defaultValue) const;
    double readDouble(const QString &key, double defaultValue) const;
    bool readBool(const QString &key, bool defaultValue) const;
    QString readString(const QString &key, const QString &defaultValue) const;
    QByteArray readByteArray(const QString &key, const QByteArray &defaultValue) const;
    QColor readColor(const QString &key, const QColor &defaultValue) const;
    QBrush readBrush(const QString &key, const QBrush &defaultValue) const;
    QDate readDate(const QString &key, QDate defaultValue) const;
    QDateTime readDateTime(const QString &key, const QDateTime &defaultValue) const;

    void write(const QString &key, int value);
    void write(const QString &key, double value);
    void write(const QString &key, bool value);
    void write(const QString &key, const QString &value);
    void write(const QString &key, const QByteArray &value);
    void write(const QString &key, const QColor &value);
    void write(const QString &key, const QBrush &value);
    void write(const QString &key, const QDate &value);
    void write(const QString &key, const QDateTime &value);
    // A string literal would otherwise pick the bool form.
    void write(const QString &key, const char *value) = delete;

    bool settingsExist(const QString &key) const;

    void beginGroup(const QString &prefix);
    void endGroup();

private:
    // An empty store of no file when the store's place holds something else
    // than a regular file (settingsStoreProblem).
    std::unique_ptr<QSettings> store;
};

#endif // SETTINGS_H
