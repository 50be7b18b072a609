// SPDX-License-Identifier: GPL-3.0-or-later
#include "h5failure.h"

#include <atomic>
#include <cstdio>

namespace {

// One flag for the whole process, atomic because setPrinting and onFailure may run on different
// threads; it applies to every scope at once.
std::atomic<bool> printing{true};

// Called for each entry of the stack as H5Ewalk2 walks it downward, from the call made into the
// library to the innermost function. Each entry with a description overwrites the one before, so
// the last one kept is the innermost. Returning 0 lets the walk go on.
herr_t rememberDeepest(unsigned, const H5E_error2_t *error, void *deepest)
{
    if (error->desc && *error->desc)
        *static_cast<QString *>(deepest) = QString::fromUtf8(error->desc);
    return 0;
}

} // namespace

// Keeps the handler that was in place and installs onFailure with this scope as its data. The
// destructor puts the kept handler back, so scopes nest and the innermost one hears each failure.
H5FailureScope::H5FailureScope()
{
    H5Eget_auto2(H5E_DEFAULT, &previousFunction, &previousData);
    H5Eset_auto2(H5E_DEFAULT, onFailure, this);
}

H5FailureScope::~H5FailureScope()
{
    H5Eset_auto2(H5E_DEFAULT, previousFunction, previousData);
}

QString H5FailureScope::cause() const
{
    return lastCause;
}

void H5FailureScope::clear()
{
    lastCause.clear();
}

QString H5FailureScope::describe(const H5::Exception &exception) const
{
    const QString function = QString::fromStdString(exception.getFuncName());
    const QString detail = QString::fromStdString(exception.getDetailMsg());
    QString reason = function.isEmpty() ? detail : function + QStringLiteral(": ") + detail;
    if (!lastCause.isEmpty())
        reason += QStringLiteral(" (") + lastCause + QLatin1Char(')');
    return reason;
}

// A ConversionFailure passes through unchanged and keeps its own source. The scope is still alive
// in the handlers, so describe() can still read the cause recorded when the library failed.
void H5FailureScope::run(const std::function<void()> &work)
{
    H5FailureScope scope;
    try {
        work();
    } catch (const ConversionFailure &) {
        throw;
    } catch (const H5::Exception &exception) {
        throw ConversionFailure(scope.describe(exception), ConversionFailure::Source::Library);
    } catch (const std::exception &exception) {
        throw ConversionFailure(QString::fromLocal8Bit(exception.what()));
    }
}

void H5FailureScope::setPrinting(bool print)
{
    printing = print;
}

// Clears the cause before walking the stack, so a stack with no described entry leaves it empty
// rather than holding an earlier reason. Returning 0 tells the library the failure has been
// handled.
herr_t H5FailureScope::onFailure(hid_t stack, void *scope)
{
    if (printing)
        H5Eprint2(stack, stderr);
    QString &cause = static_cast<H5FailureScope *>(scope)->lastCause;
    cause.clear();
    H5Ewalk2(stack, H5E_WALK_DOWNWARD, rememberDeepest, &cause);
    return 0;
}
