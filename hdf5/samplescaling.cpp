// SPDX-License-Identifier: GPL-3.0-or-later
#include "samplescaling.h"

#include <algorithm>

// The unrolled forms below perform exactly the operations of the generic loop,
// in the same order, so every form gives the same bits (the project compiles
// with -ffp-contract=off, so no multiply-add is fused). Coefficients are
// copied to locals first: the output may not alias them then, and the loops
// stay simple enough for the compiler to vectorise.
//
// On x86-64 a second build of the kernel uses AVX2's wider vectors where the
// processor has them; IEEE multiply, add and divide give the same bits at any
// width, and nothing is fused.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
void scaleSamples(const short *raw, qint64 count, double scale,
                  const double *coefficients, int numberOfCoefficients, double *output)
{
    if (count <= 0)
        return;
    if (numberOfCoefficients <= 0) {
        std::fill(output, output + count, 0.0);
        return;
    }

    switch (numberOfCoefficients) {
    case 1:
        std::fill(output, output + count, coefficients[0] / scale);
        return;
    case 2: {
        const double c0 = coefficients[0];
        const double c1 = coefficients[1];
        for (qint64 k = 0; k < count; ++k) {
            const double x = raw[k];
            double acc = c1;
            acc = acc * x + c0;
            output[k] = acc / scale;
        }
        return;
    }
    case 3: {
        const double c0 = coefficients[0];
        const double c1 = coefficients[1];
        const double c2 = coefficients[2];
        for (qint64 k = 0; k < count; ++k) {
            const double x = raw[k];
            double acc = c2;
            acc = acc * x + c1;
            acc = acc * x + c0;
            output[k] = acc / scale;
        }
        return;
    }
    case 4: {
        const double c0 = coefficients[0];
        const double c1 = coefficients[1];
        const double c2 = coefficients[2];
        const double c3 = coefficients[3];
        for (qint64 k = 0; k < count; ++k) {
            const double x = raw[k];
            double acc = c3;
            acc = acc * x + c2;
            acc = acc * x + c1;
            acc = acc * x + c0;
            output[k] = acc / scale;
        }
        return;
    }
    default:
        break;
    }

    const int n = numberOfCoefficients;
    for (qint64 k = 0; k < count; ++k) {
        const double x = raw[k];
        double acc = coefficients[n - 1];
        for (int m = n - 2; m >= 0; --m)
            acc = acc * x + coefficients[m];
        output[k] = acc / scale;
    }
}
