#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/app_settings.h"
#include "model/server_entry.h"
#include "model/station_snapshot.h"
#include "model/totals.h"

namespace zarnik {

// The settings the web service answers by, copied from the station's settings.
struct WebSettings {
    int maxUsers = 32;
    bool authorizeAll = true;
    bool autoRefresh = true;
    std::string adminUser;
    std::string adminPassword;
    std::string corsOrigin;      // Access-Control-Allow-Origin of the public documents; empty: none
    int clientsPerAddress = 32;  // open connections one client address may hold
};

// A change asked for through the administration page, carried out on the station thread.
struct WebCommand {
    enum class Kind { StartStop, Add, Edit, Delete, Default, Setting };
    Kind kind = Kind::StartStop;
    int index = -1;
    std::string text;  // the address; for Setting the value
    std::string key;   // Setting: the key's name as typed
};

// What the web service needs from the station that owns it. Called from the web workers.
class WebHost {
  public:
    virtual ~WebHost() = default;
    // The station as last published; never null.
    virtual SnapshotPtr snapshot() const = 0;
    virtual WebSettings settings() const = 0;
    // The station's whole settings, for the keys the administration page offers.
    virtual AppSettings stationSettings() const = 0;
    // Descriptors the station's checks may hold at once, kept free of web connections.
    virtual int checkDescriptors() const { return 0; }
    // Runs the command on the station thread and waits for it. False when it was not carried
    // out (the station or the web service is closing). A command the station refused (a listed
    // or unusable address) returns true with the station's reason in `refusal`, which is left
    // empty otherwise.
    virtual bool runCommand(const WebCommand& command, std::string& refusal) = 0;
};

}  // namespace zarnik
