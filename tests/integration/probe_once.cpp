/*
 * Runs the zarnik binary's probe command once against an address inside a throwaway station folder
 * and reads its JSON answer. probe writes znk.ini with fixed TouchInterval and WebAdminPort lines,
 * then the station's extra configuration and an optional AuthList section, and copies an optional
 * CA file in. It then runs the program with a 60-second limit and parses stdout without throwing.
 * The Probed accessors return placeholder values when the output was not a JSON object, so a
 * failing assertion still prints something readable, and describe adds the exit code and both
 * streams.
 */
#include "integration/probe_once.h"

#include <filesystem>
#include <fstream>

namespace zarnik::icecast_peer {

using namespace std::chrono_literals;

std::string Probed::field(const std::string& name) const {
    // parsed() gates the lookup, so output that is not a JSON object gives the missing text.
    const auto it = parsed() ? result.find(name) : result.end();
    return it != result.end() && it->is_string() ? it->get<std::string>()
                                                 : "<missing " + name + ">";
}

std::vector<std::string> Probed::cells() const {
    std::vector<std::string> out;
    const auto it = parsed() ? result.find("cells") : result.end();
    if (it == result.end() || !it->is_array()) return out;
    // A cell that is not a string becomes an empty string, so positions stay aligned and
    // statusCell still finds the fourth cell at index 3.
    for (const auto& cell : *it) out.push_back(cell.is_string() ? cell.get<std::string>() : "");
    return out;
}

std::string Probed::statusCell() const {
    const std::vector<std::string> all = cells();
    return all.size() > 3 ? all[3] : "<no cells>";
}

int Probed::icon() const {
    const auto it = parsed() ? result.find("icon") : result.end();
    return it != result.end() && it->is_number_integer() ? it->get<int>() : -1;
}

std::string Probed::describe() const {
    return "exit " + std::to_string(run.exitCode) + (run.timedOut ? " (timed out)" : "") +
           "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

Probed probe(const std::string& address, const ProbeStation& station) {
    TempDir folder("zarnik-station-");
    if (!station.caFile.empty())
        std::filesystem::copy_file(station.caFile, folder.path() / "radio-ca.pem");
    {
        // The inner scope closes the stream, so the file is flushed before the program reads it.
        std::ofstream ini(folder.path() / "znk.ini");
        ini << "[Configuration]\nTouchInterval=10\nWebAdminPort=0\n" << station.configuration;
        if (!station.authList.empty()) {
            ini << "[AuthList]\n";
            for (const auto& line : station.authList) ini << line << "\n";
        }
    }
    Probed p;
    p.run = runProgram({ZARNIK_BINARY, "--dir", folder.path().string(), "probe", address, "--json"},
                       60s);
    // With exceptions off, output that is not JSON yields a discarded value, for which parsed() is
    // false.
    p.result = nlohmann::json::parse(p.run.out, nullptr, false);
    return p;
}

std::vector<std::string> credentials(const std::string& address, const std::string& user,
                                     const std::string& password) {
    // For address "a:1" and user "u", the first line is "a:1_USER=u".
    return {address + "_USER=" + user, address + "_PASS=" + password};
}

std::vector<std::string> credentials(const std::string& address, const IcecastPeer& icecast) {
    return credentials(address, icecast.adminUser(), icecast.adminPassword());
}

}  // namespace zarnik::icecast_peer
