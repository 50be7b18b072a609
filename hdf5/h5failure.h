// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef H5FAILURE_H
#define H5FAILURE_H

#include "conversionfailure.h"

#include <QString>

#include <H5Cpp.h>

#include <functional>

// Records, while it lives, the most specific reason the HDF5 library gives
// for its failures: its exceptions carry only the name of the call that
// failed, and the error stack is cleared by the next call of the library
// (closing a handle during unwinding is one), so the reason must be taken as
// the failure happens. Scopes nest; each one sees only the failures that
// happened while it was the innermost.
class H5FailureScope
{
public:
    H5FailureScope();
    ~H5FailureScope();

    H5FailureScope(const H5FailureScope &) = delete;
    H5FailureScope &operator=(const H5FailureScope &) = delete;

    // The reason of the last failure in this scope, or an empty text.
    QString cause() const;
    void clear();
    // "call: detail (cause)" for an exception raised within this scope.
    QString describe(const H5::Exception &exception) const;

    // Runs work in a scope of its own. Whatever fails in it leaves as a
    // ConversionFailure: a failure of the library with describe()'s reason,
    // any other exception with its text.
    static void run(const std::function<void()> &work);

    // Whether the library prints its error stack on standard error (it does
    // unless told otherwise).
    static void setPrinting(bool print);

private:
    static herr_t onFailure(hid_t stack, void *scope);

    H5E_auto2_t previousFunction = nullptr;
    void *previousData = nullptr;
    QString lastCause;
};

#endif // H5FAILURE_H
