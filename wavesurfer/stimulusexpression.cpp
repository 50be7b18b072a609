// SPDX-License-Identifier: GPL-3.0-or-later
#include "stimulusexpression.h"

#include <QByteArray>

#include <cmath>

namespace {

// Deeper nesting than any parameter holds is refused rather than recursed into.
const int maxDepth = 64;

const double pi = 3.14159265358979323846;

// Evaluates while it parses, by recursive descent. expression() handles + and -, term() handles *
// and /, unary() handles the signs, power() handles ^, and primary() handles parentheses, numbers
// and names. Each level calls the next, tighter one, which is what sets the precedence. position
// is the read point in text, shared by every level.
class Evaluator
{
public:
    Evaluator(QByteArray text, double i)
        : text(std::move(text))
        , episode(i)
    {
    }

    // The whole text must be one expression. Anything left after it other than spaces and tabs, as
    // in "2 3" or "2i", gives nullopt even though a value was read.
    std::optional<double> evaluate()
    {
        const std::optional<double> value = expression();
        skipSpace();
        if (!value || position != text.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (position < text.size() && (text.at(position) == ' ' || text.at(position) == '\t'))
            ++position;
    }

    // Reading past the end yields '\0', which is no digit, letter or operator, so every loop stops
    // at the end of the text.
    char peek(int ahead = 0) const { return position + ahead < text.size() ? text.at(position + ahead) : '\0'; }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

    std::optional<double> expression()
    {
        // depth counts the open expression() and unary() calls. Both nested parentheses and chains
        // of signs recurse through them, so more than 64 levels are refused instead of growing the
        // stack.
        if (++depth > maxDepth)
            return std::nullopt;
        std::optional<double> value = term();
        while (value) {
            skipSpace();
            const char sign = peek();
            if (sign != '+' && sign != '-')
                break;
            ++position;
            const std::optional<double> right = term();
            if (!right)
                return std::nullopt;
            // Left-associative: "5-2-1" folds as (5-2)-1 = 2.
            value = sign == '+' ? *value + *right : *value - *right;
        }
        --depth;
        return value;
    }

    std::optional<double> term()
    {
        std::optional<double> value = unary();
        while (value) {
            skipSpace();
            // ".*" and "./" are the element-wise forms, the same on numbers.
            const int dotted = peek() == '.' && (peek(1) == '*' || peek(1) == '/') ? 1 : 0;
            const char operation = peek(dotted);
            if (operation != '*' && operation != '/')
                break;
            position += dotted + 1;
            const std::optional<double> right = unary();
            if (!right)
                return std::nullopt;
            value = operation == '*' ? *value * *right : *value / *right;
        }
        return value;
    }

    // A sign covers a whole power, because power() is reached below it: "-2^2" is -(2^2) = -4.
    std::optional<double> unary()
    {
        skipSpace();
        const char sign = peek();
        if (sign != '+' && sign != '-')
            return power();
        if (++depth > maxDepth)
            return std::nullopt;
        ++position;
        // Repeated signs recurse: "--3" is 3 and "+-3" is -3.
        const std::optional<double> operand = unary();
        --depth;
        if (!operand)
            return std::nullopt;
        return sign == '-' ? -*operand : *operand;
    }

    std::optional<double> power()
    {
        std::optional<double> value = primary();
        // Each ^ folds into the value so far, left to right: "2^3^2" is (2^3)^2 = 64.
        while (value) {
            skipSpace();
            const int dotted = peek() == '.' && peek(1) == '^' ? 1 : 0;
            if (peek(dotted) != '^')
                break;
            position += dotted + 1;
            // The exponent may carry signs of its own: 2^-1 is 0.5.
            bool negative = false;
            // Signs after ^ flip a flag, so "2^--1" is 2 and "2^-+1" is 0.5. The exponent is only
            // a primary, so "2^-1+1" is 0.5 + 1 = 1.5.
            for (skipSpace(); peek() == '+' || peek() == '-'; skipSpace()) {
                negative ^= peek() == '-';
                ++position;
            }
            const std::optional<double> exponent = primary();
            if (!exponent)
                return std::nullopt;
            value = raise(*value, negative ? -*exponent : *exponent);
        }
        return value;
    }

    // A negative base with a fractional exponent has a complex power, which
    // no real output could play.
    static double raise(double base, double exponent)
    {
        // For example, (-8)^(1/3) gives NaN here, while (-8)^2 is 64 because 2 is whole. An
        // infinite exponent goes straight to std::pow.
        if (base < 0.0 && std::isfinite(exponent) && exponent != std::floor(exponent))
            return std::nan("");
        return std::pow(base, exponent);
    }

    std::optional<double> primary()
    {
        skipSpace();
        const char c = peek();
        if (c == '(') {
            ++position;
            const std::optional<double> inner = expression();
            skipSpace();
            if (!inner || peek() != ')')
                return std::nullopt;
            ++position;
            return inner;
        }
        // A number may start with a dot only when a digit follows, so ".5" is read and a lone "."
        // is refused.
        if (isDigit(c) || (c == '.' && isDigit(peek(1))))
            return number();
        if (isLetter(c)) {
            const int start = position;
            while (isLetter(peek()) || isDigit(peek()))
                ++position;
            const QByteArray name = text.mid(start, position - start);
            // Names are read whole, so "pie" or "i2" is neither i nor pi and is refused.
            if (name == "i")
                return episode;
            if (name == "pi")
                return pi;
        }
        return std::nullopt;
    }

    std::optional<double> number()
    {
        const int start = position;
        while (isDigit(peek()))
            ++position;
        if (peek() == '.') {
            ++position;
            while (isDigit(peek()))
                ++position;
        }
        if (peek() == 'e' || peek() == 'E') {
            // An exponent is taken only when at least one digit follows e and its optional sign.
            // "1e" or "1e+" fails the whole number; it does not leave the e to be read later.
            int digits = position + 1;
            if (digits < text.size() && (text.at(digits) == '+' || text.at(digits) == '-'))
                ++digits;
            if (digits >= text.size() || !isDigit(text.at(digits)))
                return std::nullopt;
            position = digits;
            while (isDigit(peek()))
                ++position;
        }
        // A letter straight after a number is a complex literal (2i) or
        // another name glued to it: refused by the caller as text left over.
        bool ok = false;
        const double value = text.mid(start, position - start).toDouble(&ok);
        // Too large a literal reads as infinity, as in MATLAB.
        if (!ok)
            return std::isinf(value) ? std::optional<double>(value) : std::nullopt;
        return value;
    }

    const QByteArray text;
    const double episode;
    int position = 0;
    int depth = 0;
};

} // namespace

std::optional<double> evaluateStimulusExpression(const QString &text, double i)
{
    // Only ASCII can be part of the grammar.
    for (const QChar c : text) {
        // Any character beyond ASCII refuses the text before the Latin-1 conversion, so a
        // character outside the grammar cannot be turned into one that passes it.
        if (c.unicode() >= 128)
            return std::nullopt;
    }
    return Evaluator(text.toLatin1(), i).evaluate();
}
