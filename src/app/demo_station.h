#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "model/server_list.h"
#include "model/station_dir.h"

namespace zarnik {

// The demo station: simulated servers (tools/streamsim) on loopback for a station directory that
// was new when the demo first ran. The station writes the simulator's configuration itself, so
// the seeded rows and the served ports agree; the directory remembers the ports in "demo.txt",
// so later runs serve the same list. An operator's own directory is never touched.
class DemoSimulator {
  public:
    DemoSimulator() = default;
    ~DemoSimulator() { stop(); }
    DemoSimulator(const DemoSimulator&) = delete;
    DemoSimulator& operator=(const DemoSimulator&) = delete;

    // Whether `dir` is a demo directory already.
    static bool isDemoDir(const StationDir& dir);

    // Starts the simulator, on the ports remembered in demo.txt when there are any (other ports
    // when those are taken). False with a reason when it cannot run.
    bool start(const StationDir& dir, std::string* error);
    void stop();

    struct Row {
        std::string address;
        std::string user, password;  // kept in AuthList for the row
    };
    // The demo rows: one per simulated server except the Live365 web site.
    std::vector<Row> rows() const;
    // Rewrites rows that name the remembered ports when the simulator had to move.
    // Returns the rows rewritten as (old, new) addresses.
    std::vector<std::pair<std::string, std::string>> remapRows(ServerList& list) const;
    // "host:port" of the simulated Live365 web site (the demo's log service too).
    std::string live365Host() const;
    // `address` moved with the simulator when it named the site's remembered port.
    std::string remapHost(const std::string& address) const;
    int count() const { return count_; }

  private:
    static std::string simulatorBinary();
    std::vector<Row> rowsAt(int base) const;
    static std::string live365HostAt(int base);
    bool launch(const StationDir& dir, int basePort, std::string* error);

    pid_t pid_ = -1;
    int basePort_ = 0;
    int count_ = 0;
    int oldBase_ = 0;  // the ports demo.txt named before this run
};

// True when `root` does not exist yet or holds neither znk.ini nor session.znk.
bool isNewStationDir(const StationDir& dir);

}  // namespace zarnik
