#include "DriftText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <regex>

double leadingDecimalValue(const std::string& text)
{
    static const std::regex leadingNumber(R"(^\s*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)");
    std::smatch match;
    if (!std::regex_search(text, match, leadingNumber))
        return 0.0;
    std::string number = match.str(0);
    number.erase(0, number.find_first_not_of(" \t\n\v\f\r"));
    const bool negative = number[0] == '-';
    if (number[0] == '-' || number[0] == '+')
        number.erase(0, 1);
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = std::strtod(number.c_str(), nullptr); // gives the infinity or 0 that the magnitude calls for
    return negative ? -value : value;
}

double ParseDriftMsFromString(const juce::String& text)
{
    if (text.isEmpty())
        return 0.0;
    const std::string withPoints = text.replace(",", ".").toStdString();
    try
    {
        static const std::regex number(R"([-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?)");
        std::smatch match;
        if (!std::regex_search(withPoints, match, number))
            return leadingDecimalValue(withPoints);
        return leadingDecimalValue(match.str(0));
    }
    catch (const std::regex_error&)
    {
        return leadingDecimalValue(withPoints);
    }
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
