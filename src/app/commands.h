#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zarnik {

struct DesktopSupport;

// A parsed command line: the station directory option and the words after the command name.
struct CommandLine {
    std::optional<std::string> dir;  // --dir DIR
    std::string command;             // "list", "open", ... ("" with no command)
    std::vector<std::string> args;   // the rest, in order
};

// Each command prints to `out`, reports operator errors (the texts a desktop would show in a
// box) to `err`, and returns the process exit status.
int cmdList(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdOpen(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdSave(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdAdd(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdRemove(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdDefault(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdProbe(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdQuery(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdConfig(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdStatus(const CommandLine& cl, std::ostream& out, std::ostream& err);
int cmdHeadless(const CommandLine& cl, std::ostream& out, std::ostream& err);
// The desktop window over the same station (what `zarnik-desktop` runs when a display is there).
int cmdDesktop(const CommandLine& cl, std::ostream& out, std::ostream& err,
               const DesktopSupport& desktop);

// Parses argv; false with a message in *error for a malformed line.
bool parseCommandLine(int argc, char** argv, CommandLine& cl, std::string* error);
// Runs the parsed command line (help, the commands above). The station with no command opens
// the window when there is a display: through `desktop` in the desktop program, else by
// starting the desktop program installed beside this one, else headless.
int runCommandLine(const CommandLine& cl, std::ostream& out, std::ostream& err,
                   const DesktopSupport* desktop = nullptr);
// The whole program, `zarnik` and (with `desktop`) `zarnik-desktop`: parses argv and runs it,
// messages on the standard streams; returns the exit status.
int programMain(int argc, char** argv, const DesktopSupport* desktop = nullptr);

}  // namespace zarnik
