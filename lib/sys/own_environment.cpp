/*
 * Records the name of each variable set here in one process-wide list, which the lookups compare
 * against by exact name.
 */
#include "sys/own_environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace sys {

namespace {

// Written only before threads start, read afterwards.
std::vector<std::string>& own_names()
{
    static std::vector<std::string> names;
    return names;
}

}

void set_own_variable(char const* name, char const* value)
{
    if (std::getenv(name) || is_own_variable(name))
        return;
    if (::setenv(name, value, 0) == 0)
        own_names().emplace_back(name);
}

bool is_own_variable(std::string_view name)
{
    auto const& names = own_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_own_entry(std::string_view entry)
{
    // The name ends at the first '=': "A=b=c" is looked up as "A", and an entry without '=' is
    // never ours.
    auto const equals = entry.find('=');
    return equals != std::string_view::npos && is_own_variable(entry.substr(0, equals));
}

}
