/*
 * Holds the settings side of the standalone ProbeHost. The constructor fixes the Live365 host and
 * the CA file path once. AuthList reads and writes go to the host's own copy of the settings, one
 * caller at a time under a single mutex.
 */
#include "probe/standalone_host.h"

#include "model/station_dir.h"

#include <cstdlib>

namespace zarnik {

namespace {
constexpr const char* kAuthList = "AuthList";
}

std::string live365HostFromEnvironment() {
    // A variable that is set but empty counts as unset, so the built-in default applies.
    if (const char* h = std::getenv("ZARNIK_LIVE365_HOST"); h && *h) return h;
    return "www.live365.com:80";
}

StandaloneProbeHost::StandaloneProbeHost(const ServerList& list, int touchInterval,
                                         IniFile settings, const std::filesystem::path& stationDir)
    : list_(list),
      touchInterval_(touchInterval),
      live365Host_(live365HostFromEnvironment()),
      settings_(std::move(settings)) {
    tlsCaFile_ = inStationDir(stationDir, settings_.get("Configuration", "TlsCaFile", ""));
}

std::string StandaloneProbeHost::authListGet(const std::string& key, const std::string& def) {
    std::lock_guard lock(settingsLock_);
    // The same lock guards authListSet, so a read never sees a write half done.
    return settings_.get(kAuthList, key, def);
}

void StandaloneProbeHost::authListSet(const std::string& key, const std::string& value) {
    std::lock_guard lock(settingsLock_);
    settings_.set(kAuthList, key, value);
}

}  // namespace zarnik
