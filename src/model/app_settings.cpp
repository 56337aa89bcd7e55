/*
 * Reads and writes a server's stored account in the AuthList section, under two keys built from
 * the row's Server cell with "_USER" and "_PASS" appended.
 */
#include "model/app_settings.h"

#include "model/ini_file.h"

namespace zarnik {

// The cell is used unchanged as the key prefix, e.g. "radio.host:8000" gives the keys
// "radio.host:8000_USER" and "radio.host:8000_PASS".
std::string authKeyBase(std::string_view serverCell) {
    return std::string(serverCell);
}

AuthListEntry readAuthList(const IniFile& ini, std::string_view serverCell) {
    std::string base = authKeyBase(serverCell);
    return AuthListEntry{ini.get(kAuthListSection, base + "_USER"),
                         ini.get(kAuthListSection, base + "_PASS")};
}

void writeAuthList(IniFile& ini, std::string_view serverCell, const AuthListEntry& entry) {
    std::string base = authKeyBase(serverCell);
    ini.set(kAuthListSection, base + "_USER", entry.user);
    ini.set(kAuthListSection, base + "_PASS", entry.password);
}

}  // namespace zarnik
