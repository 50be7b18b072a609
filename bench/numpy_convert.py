# SPDX-License-Identifier: GPL-3.0-or-later
"""Reference conversion with numpy and h5py, for comparison with drav-convert.

Reads each sweep's analogScans whole, evaluates each channel's polynomial by
Horner's rule, divides by the scale and writes the values big-endian, which is
the work of a conversion without the document's framing.
"""
import sys

import h5py
import numpy as np


def main(source, target):
    with h5py.File(source, "r") as recording, open(target, "wb") as out:
        header = recording["header"]
        scales = header["AIChannelScales"][:, 0]
        coefficients = header["AIScalingCoefficients"][()]
        for name in sorted(k for k in recording.keys() if "sweep" in k):
            scans = recording[name]["analogScans"][()]
            for channel in range(scans.shape[0]):
                x = scans[channel].astype(np.float64)
                acc = np.full_like(x, coefficients[channel, -1])
                for k in range(coefficients.shape[1] - 2, -1, -1):
                    acc = acc * x + coefficients[channel, k]
                out.write((acc / scales[channel]).astype(">f8").tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
