// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings.h"

#include "settingsstore.h"

#include <QVariant>

namespace {

// The value held when it has exactly type T, else its conversion to T, else
// T's empty value.
template <typename T> T extractValue(const QVariant &value)
{
    // An exact type match returns the held value as it is; only otherwise is a copy converted, so
    // the variant passed in is left unchanged.
    const int type = qMetaTypeId<T>();
    if (value.userType() == type)
        return value.value<T>();
    QVariant converted = value;
    // convert returns false when no conversion exists or the text does not parse; T() then gives
    // an invalid QColor, a QBrush with no style or a null date.
    if (converted.convert(type))
        return converted.value<T>();
    return T();
}

} // namespace

// The store is chosen once for each object. settingsStoreProblem is asked only here, so a problem
// that appears later in the store's place is seen only by the next Settings made.
Settings::Settings()
    : store(settingsStoreProblem().isEmpty() ? std::make_unique<QSettings>()
                                             : std::make_unique<QSettings>(QString(), QSettings::IniFormat))
{
}

int Settings::readInt(const QString &key, int defaultValue) const
{
    // The default comes back only when the key is absent. A present value that is not a number
    // gives 0 from toInt: a stored "abc" reads as 0, whatever the default.
    return store->value(key, QVariant(defaultValue)).toInt();
}

double Settings::readDouble(const QString &key, double defaultValue) const
{
    return store->value(key, QVariant(defaultValue)).toDouble();
}

bool Settings::readBool(const QString &key, bool defaultValue) const
{
    // toBool on a stored text is false only for an empty text, "0" or "false". Any other text,
    // such as "no", reads as true.
    return store->value(key, QVariant(defaultValue)).toBool();
}

QString Settings::readString(const QString &key, const QString &defaultValue) const
{
    return store->value(key, QVariant(defaultValue)).toString();
}

QByteArray Settings::readByteArray(const QString &key, const QByteArray &defaultValue) const
{
    return store->value(key, QVariant(defaultValue)).toByteArray();
}

QColor Settings::readColor(const QString &key, const QColor &defaultValue) const
{
    return extractValue<QColor>(store->value(key, QVariant(defaultValue)));
}

QBrush Settings::readBrush(const QString &key, const QBrush &defaultValue) const
{
    return extractValue<QBrush>(store->value(key, QVariant(defaultValue)));
}

QDate Settings::readDate(const QString &key, QDate defaultValue) const
{
    return extractValue<QDate>(store->value(key, QVariant(defaultValue)));
}

QDateTime Settings::readDateTime(const QString &key, const QDateTime &defaultValue) const
{
    return extractValue<QDateTime>(store->value(key, QVariant(defaultValue)));
}

// Each overload stores a QVariant of its own argument type. A read of the same type finds it as
// written; a read of another type converts it, so an int 1 read by readBool gives true.
void Settings::write(const QString &key, int value)
{
    store->setValue(key, QVariant(value));
}

void Settings::write(const QString &key, double value)
{
    store->setValue(key, QVariant(value));
}

void Settings::write(const QString &key, bool value)
{
    store->setValue(key, QVariant(value));
}

void Settings::write(const QString &key, const QString &value)
{
    store->setValue(key, QVariant(value));
}

void Settings::write(const QString &key, const QByteArray &value)
{
    store->setValue(key, QVariant(value));
}

void Settings::write(const QString &key, const QColor &value)
{
    store->setValue(key, QVariant(value));
}

void Settings::write(const QString &key, const QBrush &value)
{
    store->setValue(key, QVariant(value));
}

void Settings::write(const QString &key, const QDate &value)
{
    store->setValue(key, QVariant(value));
}

void Settings::write(const QString &key, const QDateTime &value)
{
    store->setValue(key, QVariant(value));
}

// contains looks the key up under the current group, so after beginGroup("a") the key "b" means
// "a/b".
bool Settings::settingsExist(const QString &key) const
{
    return store->contains(key);
}

// Groups nest and are closed by endGroup in reverse order. Until then every read, write and
// settingsExist is relative to prefix.
void Settings::beginGroup(const QString &prefix)
{
    store->beginGroup(prefix);
}

void Settings::endGroup()
{
    store->endGroup();
}
