#pragma once

#include <filesystem>

#include <mutex>
#include <optional>
#include <string>

#include "model/ini_file.h"
#include "model/server_list.h"
#include "probe/probe.h"

namespace zarnik {

// The Live365 web host as "host:port": $ZARNIK_LIVE365_HOST when set, else the real site.
std::string live365HostFromEnvironment();

// A ProbeHost for probes made outside a running station (the `probe` command): rows come from a
// list of its own, the touch interval and "AuthList" from a copy of the station's settings file.
// Nothing is written back: credentials a probe saves stay in the copy, and no one can be asked
// for credentials, so a server that wants a login ends "Unauthorized".
class StandaloneProbeHost : public ProbeHost {
  public:
    // `stationDir`: where a relative TlsCaFile lies.
    StandaloneProbeHost(const ServerList& list, int touchInterval, IniFile settings,
                        const std::filesystem::path& stationDir = {});

    int touchInterval() const override { return touchInterval_; }
    RowHandle findRow(const std::string& text) const override { return list_.findRow(text); }
    std::string authListGet(const std::string& key, const std::string& def) override;
    void authListSet(const std::string& key, const std::string& value) override;
    std::optional<Credentials> askCredentials(const RowHandle&, const std::string&) override {
        return std::nullopt;
    }
    std::string live365Host() const override { return live365Host_; }
    std::string tlsCaFile() const override { return tlsCaFile_; }
    void probeSong(const RowHandle&, const std::string&) override {}
    void rowUpdated(const RowHandle&) override {}

  private:
    const ServerList& list_;
    int touchInterval_;
    std::string live365Host_;
    std::string tlsCaFile_;
    std::mutex settingsLock_;
    IniFile settings_;
};

}  // namespace zarnik
