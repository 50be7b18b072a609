// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SAMPLESCALING_H
#define SAMPLESCALING_H

#include <QtGlobal>

// Scales count raw samples to physical units: each sample's polynomial
// (coefficients constant term first, Horner from the highest, every multiply
// and add a separate double operation) divided by scale, the division last.
// With no coefficients every output is 0.0; with one, coefficients[0] / scale.
// Every path gives the same bits as the plain Horner loop.
void scaleSamples(const short *raw, qint64 count, double scale, const double *coefficients, int numberOfCoefficients,
                  double *output);

#endif // SAMPLESCALING_H
