#pragma once

#include <string>

namespace zarnik {

class Station;

// The requests other programs send over the station's socket, one line each, words separated by
// blanks; the reply is one line starting with "ok" or "error":
//   query SELECTOR [ROW]   -> "ok NUMBER"          (the numeric query, ROW -1 by default)
//   add ADDRESS            -> "ok added ROW ADDRESS" | "ok duplicate ROW ADDRESS" | "error ..."
//                             (ADDRESS is the rest of the line)
//   remove ROW             -> "ok removed ROW"     | "error ..."
//   default ROW            -> "ok default ROW"     | "error ..."
//   config KEY VALUE       -> "ok KEY=SHOWN[; web service: STATUS]" | "error ..."
//                             (VALUE is the rest of the line after one blank; passwords are
//                             shown masked)
//   status                 -> "ok KEY=VALUE<TAB>KEY=VALUE..." : logging (on/off), next (seconds
//                             to the next check, "-" while logging is off), listeners,
//                             capacity, average, checks, online, transferred (kbit), listening
//                             (listener-seconds), web, script, log, ftp (the status words),
//                             alert (the last alert webhook post and its result)
// List changes run on the station thread and are saved by the station.
std::string handleStationRequest(Station& station, const std::string& request);

}  // namespace zarnik
