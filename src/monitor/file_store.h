#pragma once

#include <functional>
#include <string>

#include "model/session_file.h"
#include "model/station_dir.h"
#include "monitor/station.h"

namespace zarnik {

// Keeps a station's settings and session in its station directory.
class FileStore : public StationStore {
  public:
    // `report` receives a failed save's reason (nothing when empty).
    FileStore(StationDir dir, MessageSink sink, std::function<void(const std::string&)> report)
        : dir_(std::move(dir)), sink_(std::move(sink)), report_(std::move(report)) {}

    bool save(const AppSettings& settings, ServerList& list, const ListTotals& totals,
              std::string* why) override;
    void saveSession(const AppSettings& settings, ServerList& list,
                     const ListTotals& totals) override;
    std::string authListGet(const std::string& key, const std::string& def) override;
    void authListSet(const std::string& key, const std::string& value) override;

  private:
    StationDir dir_;
    MessageSink sink_;
    std::function<void(const std::string&)> report_;
};

}  // namespace zarnik
