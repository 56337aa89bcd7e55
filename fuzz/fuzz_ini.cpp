// The settings file reader: parse, read keys back, change one and write the text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zarnik::IniFile ini;
    ini.parse(text);
    for (const char* section : {"Configuration", "AuthList", "playlist"}) {
        for (const std::string& key : ini.keys(section)) {
            ini.get(section, key);
            ini.getInt(section, key, 0);
        }
    }
    ini.set("Configuration", "TouchInterval", "30");
    ini.remove("AuthList", "x_USER");
    zarnik::IniFile again;
    again.parse(ini.text());
    return 0;
}
