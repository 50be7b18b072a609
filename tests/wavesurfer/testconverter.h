// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TESTCONVERTER_H
#define TESTCONVERTER_H

#include "wavesurferconverter.h"

#include <QStringList>

// A converter as a front end holds one: it collects the lines reported and
// counts the files converted.
struct TestConverter
{
    TestConverter()
    {
        converter.setLineSink([this](const QString &line) { lines << line; });
    }

    bool convertFile(const QString &path)
    {
        const ConversionResult result = converter.convert(path);
        if (result.converted)
            ++converted;
        return result.converted;
    }

    WaveSurferConverter converter;
    QStringList lines;
    int converted = 0;
};

#endif // TESTCONVERTER_H
