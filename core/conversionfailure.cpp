// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionfailure.h"

#include <QLocale>
#include <QRegularExpression>

#include <cerrno>

ConversionFailure::ConversionFailure(const QString &reason, Source source)
    : std::runtime_error(reason.toStdString())
    , origin(source)
{
}

QString ConversionFailure::reason() const
{
    return QString::fromStdString(what());
}

namespace {

QString inUseReason()
{
    return QStringLiteral("the file is in use by another program: try again once it is closed there");
}

} // namespace

QString plainSystemReason(int error, const QString &reason)
{
    switch (error) {
    case EACCES:
    case EPERM:
        // Both errors get the same wording.
        return QStringLiteral("you have no permission to read it");
    case EBUSY:
        return inUseReason();
    default:
        // Any other error keeps the text the caller passed.
        return reason;
    }
}

QString plainLibraryReason(const QString &report)
{
    // A report with "truncated file: eof = 1000, ... stored_eof = 5000" gives "ends at 1,000 of
    // 5,000 bytes"; any text may lie between the two numbers.
    static const QRegularExpression truncated(QStringLiteral("truncated file: eof = (\\d+).*stored_eof = (\\d+)"));
    const QRegularExpressionMatch match = truncated.match(report);
    if (match.hasMatch()) {
        // Grouped in thousands, as a file manager shows sizes in bytes.
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        return QStringLiteral("the file is incomplete (it ends at %1 of %2 bytes): copy it again")
            .arg(english.toString(match.captured(1).toLongLong()), english.toString(match.captured(2).toLongLong()));
    }
    if (report.contains(QLatin1String("unable to lock file")))
        return inUseReason();
    // Every other report, an empty one included, is worded as a damaged file.
    return QStringLiteral("the file is damaged: the HDF5 library cannot read it");
}
