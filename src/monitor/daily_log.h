#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace zarnik {

// The day's log file under `logsDir`: "%m_%d_%Y_znk_log.txt" of the local date `local`.
std::filesystem::path dailyLogPath(const std::filesystem::path& logsDir, const std::tm& local);

// One line of the daily log, CR LF included; the song is written as it is, but for control
// characters, which become blanks.
std::string dailyLogLine(const std::tm& local, long listeners, const std::string& song);

// Appends the line for local time `local` to that day's file. The folder is never created: a
// missing folder, a file that cannot be opened or a failed write loses the line (returns false,
// with the system's reason in *error). `path` receives the file's path before it is opened.
bool writeDailyLog(const std::filesystem::path& logsDir, const std::tm& local, long listeners,
                   const std::string& song, std::filesystem::path* path = nullptr,
                   std::string* error = nullptr);

// Local calendar time of `t` (seconds since 1970-01-01 UTC).
std::tm localTime(std::time_t t);

}  // namespace zarnik
