// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERSIONFAILURE_H
#define CONVERSIONFAILURE_H

#include <QString>

#include <stdexcept>

// Ends the conversion of one file, carrying the reason: a problem that our
// own checks found, worded as a finding, a failure of the HDF5 library, with
// the deepest reason the library gave, or a document that could not be
// written.
class ConversionFailure : public std::runtime_error
{
public:
    enum class Source {
        Finding,  // our own checks, of a file or of a request
        Library,  // the HDF5 library could not read the file
        Document, // the document could not be written
        // A dataset of the recording that cannot be read as asked; the
        // reason says what failed as a whole ("dataSet not found - NAME").
        Dataset,
    };
    explicit ConversionFailure(const QString &reason, Source source = Source::Finding);
    QString reason() const;
    Source source() const { return origin; }

private:
    Source origin;
};

#endif // CONVERSIONFAILURE_H
