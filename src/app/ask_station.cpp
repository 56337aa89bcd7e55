/*
 * Turns a request into the station's reply text. It sends the request over the station's query
 * socket, writes the reason for any failure to err, and strips the leading "ok " from an accepted
 * answer.
 */
#include "app/ask_station.h"

#include <ostream>

#include "monitor/query_socket.h"

namespace zarnik {

std::optional<std::string> askStation(const StationDir& dir, const std::string& request,
                                      std::ostream& err) {
    std::string reply, why;
    switch (sendStationRequest(dir.root(), request, reply, &why)) {
        case QueryStatus::NoStation:
            err << "zarnik: no Zarnik station is running on " << dir.root().string() << "\n";
            return std::nullopt;
        case QueryStatus::Failed:
            err << "zarnik: " << why << "\n";
            return std::nullopt;
        case QueryStatus::Ok:
            break;
    }
    // rfind at position 0 is a prefix test: "ok 42" gives "42", while "ok" alone or any other
    // answer is reported as a refusal.
    if (reply.rfind("ok ", 0) != 0) {
        err << "zarnik: the station answered: " << reply << "\n";
        return std::nullopt;
    }
    return reply.substr(3);
}

}  // namespace zarnik
