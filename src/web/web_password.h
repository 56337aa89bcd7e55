#pragma once

#include <string>
#include <string_view>

namespace zarnik {

// The web password every installation starts with, readable by anyone who has the program.
inline constexpr std::string_view kBuiltInWebPassword = "BNqNfpRs";

// True while the web password in effect is the built-in one or empty: then the web service
// serves its read-only pages but refuses every request that would change something.
inline bool webPasswordIsWellKnown(std::string_view password) {
    return password.empty() || password == kBuiltInWebPassword;
}

// Page content telling the visitor that changes stay refused until a password is set.
std::string setPasswordFirstContent();

}  // namespace zarnik
