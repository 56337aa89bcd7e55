#pragma once

// `zarnik probe ADDRESS --json` run once in a fresh station folder, and its answer read by
// field, for the tests that probe a real peer.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "integration/icecast_fixture.h"

namespace zarnik::icecast_peer {

struct Probed {
    ProgramResult run;
    nlohmann::json result;  // the object printed; null when the output was no JSON

    bool parsed() const { return result.is_object(); }
    // A text member, or "<missing NAME>".
    std::string field(const std::string& name) const;
    std::vector<std::string> cells() const;
    std::string statusCell() const;  // the fourth cell, or "<no cells>"
    int icon() const;                // -1 when there is none
    std::string describe() const;
};

// The station the probe runs in.
struct ProbeStation {
    std::string configuration = "";          // lines of [Configuration] besides the defaults
    std::vector<std::string> authList = {};  // "KEY=VALUE" lines of [AuthList]
    std::string caFile = "";                 // when set, copied into the folder as radio-ca.pem
};

Probed probe(const std::string& address, const ProbeStation& station = {});

// The AuthList lines that keep `user` and `password` for `address`.
std::vector<std::string> credentials(const std::string& address, const std::string& user,
                                     const std::string& password);
// The same with the admin pair of `icecast`.
std::vector<std::string> credentials(const std::string& address, const IcecastPeer& icecast);

}  // namespace zarnik::icecast_peer
