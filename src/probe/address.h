#pragma once

#include <string>
#include <string_view>

namespace zarnik {

// Host, port and path of "host:port/path". The host is empty when there is no ":"; the path is
// what follows the first "/" (without it).
struct AddressParts {
    std::string host;
    std::string port;
    std::string path;
    bool tls = false;  // the address began with "https://" (port 443 when it names none)
};
AddressParts splitAddress(std::string_view address);

// True when `a` and `b` name one origin: the same scheme, the same host (letters in any case)
// and the same port number. An address without a host is no origin.
bool sameOrigin(const AddressParts& a, const AddressParts& b);

// A web host given as "host[:port]"; the port is 80 unless one is given.
AddressParts webHostParts(std::string_view hostPort);

// Where a "Location:" value sends the probe: the text after "http://" (nothing without it), less
// a single trailing "/" when that is its only slash. An "https://" target keeps its scheme.
std::string redirectTarget(std::string_view location);

}  // namespace zarnik
