#include "applicationidentity.h"

#include <QCoreApplication>

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Dravolt Scientific"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("dravolt-scientific.com"));
    QCoreApplication::setApplicationName(QStringLiteral("DravFileConverter"));
}
