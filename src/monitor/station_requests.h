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
// List changes run on the station thread and are saved by the station.
std::string handleStationRequest(Station& station, const std::string& request);

}  // namespace zarnik
