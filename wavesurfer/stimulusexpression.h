// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STIMULUSEXPRESSION_H
#define STIMULUSEXPRESSION_H

#include <QString>

#include <optional>

// The value of a stimulus parameter as WaveSurfer computed it for the
// episode (sweep) i: a number, or arithmetic in i with + - * / ^ (and the
// element-wise .* ./ .^), parentheses, unary signs, numbers and pi, with
// MATLAB's precedence (^ binds tighter than a unary minus and is evaluated
// left to right). Anything else, such as a function call or another name, is
// refused (nullopt): the text is never run, only read. Arithmetic is IEEE
// double; a result that is not finite is returned as it is.
std::optional<double> evaluateStimulusExpression(const QString &text, double i);

#endif // STIMULUSEXPRESSION_H
