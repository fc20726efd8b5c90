#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace beatwire::testing
{

// The space-separated words of a command datagram.
inline std::vector<std::string> fieldsOf(const std::string& datagram)
{
    std::istringstream in(datagram);
    std::vector<std::string> fields;
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

// The host time of a command: the field at `index`.
inline std::int64_t hostMicrosOf(const std::string& datagram, std::size_t index)
{
    return std::stoll(fieldsOf(datagram).at(index));
}

} // namespace beatwire::testing
