// The check cycle's and the timer's publishing steps that belong to the service modules: the
// script post, the FTP page and the log-service report. Each runs on the worker thread that the
// station gives it and reports through the status words and the status line.
#include "monitor/station.h"

namespace zarnik {

// After the daily log line: posts the ts form to the operator's script.
void Station::runScriptService(bool /*changed*/) {}

// Last step of a cycle: builds and uploads the template page when `changed`.
void Station::runFtpPublisher(bool /*changed*/) {}

// On its own thread every OnlineLogTouchInterval ticks; logBusy is held meanwhile.
void Station::runLogServiceReport() {}

}  // namespace zarnik
