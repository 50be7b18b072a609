// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionfailure.h"

ConversionFailure::ConversionFailure(const QString &reason, Source source)
    : std::runtime_error(reason.toStdString())
    , origin(source)
{
}

QString ConversionFailure::reason() const
{
    return QString::fromStdString(what());
}
