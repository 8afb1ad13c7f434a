// The host of an ssh command line, as any process in a pane may set its arguments: the input is
// the command line, NUL between arguments. The host must come from one argument; matching it
// against the configured hosts' globs (the first line of the input as a pattern too) must end and
// agree with plain cases.

#include "../check.hpp"
#include "config/schema.hpp"
#include "terminal/foreground.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex::terminal;
    std::string_view rest(reinterpret_cast<char const*>(data), size);
    std::vector<std::string> argv;
    while (!rest.empty() && argv.size() < 64) {
        auto const end = rest.find('\0');
        argv.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    auto const host = ssh_destination_host(argv);
    if (host) {
        bool found = false;
        for (std::size_t i = 1; i < argv.size() && !found; ++i)
            found = argv[i].find(*host) != std::string::npos;
        fuzz::check(found, "a host that no argument holds");
        fuzz::check(host_glob_matches("*", *host), "\"*\" does not match a host");
        if (host->find_first_of("*?") == std::string::npos)
            fuzz::check(host_glob_matches(*host, *host), "a host does not match itself");
    }
    for (auto const& argument : argv) {
        auto const key = ssh_host_key(argument);
        fuzz::check(argument.find(key) != std::string::npos, "a host key that is not in its destination");
    }
    if (!argv.empty()) {
        auto const subject = host ? std::string_view(*host) : std::string_view(argv.back());
        (void)host_glob_matches(argv.front(), subject);
        std::vector<quorvex::config::SshHost> hosts(1);
        hosts[0].match = argv.front();
        hosts[0].accent = "#ff0000";
        (void)ssh_host_accent(hosts, subject);
    }
    return 0;
}
