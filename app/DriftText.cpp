#include "DriftText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

// Numbers are found by scanning rather than with a regular expression: the
// standard library's matcher recurses once per character and overflows the
// stack on a long pasted run of digits.
namespace
{
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSign(char c)
{
    return c == '-' || c == '+';
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t endOfDigits(std::string_view text, size_t from)
{
    while (from < text.size() && isDigit(text[from]))
        ++from;
    return from;
}

// The end of the unsigned decimal number (digits, digits with a point and
// more digits, or a point with digits) that starts at `from`, and of its
// exponent if one follows; `from` when no number starts there. A point with
// no digit after it is not taken.
size_t endOfUnsignedNumber(std::string_view text, size_t from)
{
    size_t end = endOfDigits(text, from);
    if (end < text.size() && text[end] == '.')
    {
        const size_t fractionEnd = endOfDigits(text, end + 1);
        if (fractionEnd > end + 1)
            end = fractionEnd;
    }
    if (end == from)
        return from;

    if (end < text.size() && (text[end] == 'e' || text[end] == 'E'))
    {
        size_t exponent = end + 1;
        if (exponent < text.size() && isSign(text[exponent]))
            ++exponent;
        const size_t exponentEnd = endOfDigits(text, exponent);
        if (exponentEnd > exponent)
            end = exponentEnd;
    }
    return end;
}

// The signed number that starts exactly at `from`, if one does.
std::optional<std::string_view> numberAt(std::string_view text, size_t from)
{
    const size_t unsignedStart = from < text.size() && isSign(text[from]) ? from + 1 : from;
    const size_t end = endOfUnsignedNumber(text, unsignedStart);
    if (end == unsignedStart)
        return std::nullopt;
    return text.substr(from, end - from);
}

// The leftmost number in the text, as [-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?
// finds it.
std::optional<std::string_view> firstNumber(std::string_view text)
{
    for (size_t start = 0; start < text.size(); ++start)
        if (const auto number = numberAt(text, start))
            return number;
    return std::nullopt;
}
} // namespace

double leadingDecimalValue(const std::string& text)
{
    size_t start = 0;
    while (start < text.size() && isWhiteSpace(text[start]))
        ++start;
    const auto number = numberAt(text, start);
    if (!number)
        return 0.0;

    const bool negative = number->front() == '-';
    const auto digits = isSign(number->front()) ? number->substr(1) : *number;
    double value = 0.0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = std::strtod(std::string(digits).c_str(), nullptr); // gives the infinity or 0 that the magnitude calls for
    return negative ? -value : value;
}

double ParseDriftMsFromString(const juce::String& text)
{
    if (text.isEmpty())
        return 0.0;
    const std::string withPoints = text.replace(",", ".").toStdString();
    if (const auto number = firstNumber(withPoints))
        return leadingDecimalValue(std::string(*number));
    return leadingDecimalValue(withPoints);
}

juce::String driftLabelText(double milliseconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "Drift: %.1f ms", milliseconds);
    return text;
}

bool isUsableDriftMs(double milliseconds)
{
    return std::isfinite(milliseconds) && std::fabs(milliseconds) <= kDriftLimitMs;
}
