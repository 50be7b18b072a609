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
        // The recording's header cannot be converted; the reason says what
        // is wrong with it, as a whole.
        Header,
        // Nothing of the recording can be converted; the reason says why,
        // as a whole.
        Recording,
        // The file is no HDF5 file at all.
        NotHdf5,
        // The document could not be created; the reason says what is in its
        // way.
        DocumentCreation,
        // The document took its name, but its folder could not be synced.
        UnsyncedFolder,
    };
    explicit ConversionFailure(const QString &reason, Source source = Source::Finding);
    QString reason() const;
    Source source() const { return origin; }

private:
    Source origin;
};

// Why a recording could not be read, as a user reads it: the system's
// error (a C library errno and its text) in plain words where the cause is
// one a user meets (no permission, a file another program holds), its own
// text otherwise.
QString plainSystemReason(int error, const QString &reason);
// The HDF5 library's report on a file it could not read, in plain words: an
// incomplete copy, a file another program holds, else a damaged file. The
// report itself is for those who ask for it.
QString plainLibraryReason(const QString &report);

#endif // CONVERSIONFAILURE_H
