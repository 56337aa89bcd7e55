/*
 * Parses the program's command line and dispatches it. Leading --dir options come first, then one
 * command word, then its arguments. Help and version are answered here. A bare run, --demo or a
 * list file starts the station: in the window when there is a display, else headless. Every other
 * word goes to its cmd function, and startDesktopProgram replaces the process with the desktop
 * program when it can.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>
#include <vector>

#include "app/commands.h"
#include "app/desktop_front_end.h"
#include "model/playlist.h"
#include "model/product.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

// Printed for the help words, and on err after an unknown command.
const char* kUsage =
    "Usage: zarnik [--dir DIR] COMMAND [ARGS...]\n"
    "\n"
    "Zarnik monitors internet-radio stream servers. Everything a station keeps lives in its\n"
    "station directory: --dir DIR, else $ZARNIK_HOME, else ~/.local/share/zarnik.\n"
    "\n"
    "Commands:\n"
    "  [FILE]                   run the station in its window (zarnik-desktop) when there is\n"
    "                           a display, else as --headless (FILE is loaded instead of the\n"
    "                           session)\n"
    "  --headless [FILE]        run the station without a window (FILE instead of the session)\n"
    "  list [--json]            print the server list (* marks the default row)\n"
    "  open FILE...             replace the list with the entries of the files\n"
    "  save FILE                write the whole list; the name chooses the format\n"
    "                           (.znk .pls .m3u .ram .b4s .asx)\n"
    "  add ADDRESS              add a server (host:port[/path])\n"
    "  remove ROW               remove the server in row ROW (counted from 0)\n"
    "  default ROW              make row ROW the default server\n"
    "  probe ADDRESS [--user U --password P] [--json]\n"
    "                           probe one server and print what Zarnik makes of it\n"
    "  query SELECTOR [ROW]     ask the running station for a number (0 version, 100 rows,\n"
    "                           101 default row, 102 listeners, 103 capacity, 104 bitrate)\n"
    "  config [KEY [VALUE]]     show the settings, one setting, or change one (in the running\n"
    "                           station when there is one); passwords are shown as ********\n"
    "  status                   what the running station is doing: logging, next check,\n"
    "                           totals and the status of its services\n"
    "  --version                the program's name and version\n"
    "  --help                   this text\n";

// Replaces this process with the desktop program on the same command line, when it is
// installed; returns (with the reason on `err`) when it is not or cannot start.
void startDesktopProgram(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    // An empty name means no desktop program was found.
    const std::string program = desktopProgram();
    if (program.empty()) {
        err << "zarnik: the desktop (zarnik-desktop) is not installed here; running the station "
               "without a window\n";
        return;
    }
    std::vector<std::string> args = {program};
    // The directory is passed on as two words, even when it was given as --dir=DIR.
    if (cl.dir) args.insert(args.end(), {"--dir", *cl.dir});
    if (!cl.command.empty()) args.push_back(cl.command);
    args.insert(args.end(), cl.args.begin(), cl.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay alive and unchanged until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Output still buffered when execv replaces the process image would be lost, so all three
    // streams are flushed first.
    out.flush();
    std::cout.flush();
    std::cerr.flush();
    ::execv(program.c_str(), argv.data());
    // execv returns only when it failed, so errno here is its reason.
    err << "zarnik: cannot start " << program << ": " << std::strerror(errno)
        << "; running the station without a window\n";
}

}  // namespace

bool parseCommandLine(int argc, char** argv, CommandLine& cl, std::string* error) {
    // Options are read only before the command word. In "zarnik --dir /tmp list --json", dir is
    // /tmp, the command is list and the args are ["--json"]; a --dir after the command is just an
    // argument. When --dir is repeated, the last one wins.
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dir") {
            // A trailing --dir with no folder is the only malformed case.
            if (i + 1 >= argc) {
                if (error) *error = "--dir needs a folder";
                return false;
            }
            cl.dir = argv[++i];
        } else if (a.rfind("--dir=", 0) == 0) {
            cl.dir = a.substr(6);
        } else {
            break;
        }
    }
    // With no command word, command stays empty and so starts the station.
    if (i < argc) cl.command = argv[i++];
    for (; i < argc; ++i) cl.args.emplace_back(argv[i]);
    return true;
}

int programMain(int argc, char** argv, const DesktopSupport* desktop) {
    CommandLine cl;
    std::string error;
    if (!parseCommandLine(argc, argv, cl, &error)) {
        std::cerr << "zarnik: " << error << "\nTry 'zarnik --help'.\n";
        // A malformed line exits with status 2, the same as an unknown command.
        return 2;
    }
    return runCommandLine(cl, std::cout, std::cerr, desktop);
}

int runCommandLine(const CommandLine& cl, std::ostream& out, std::ostream& err,
                   const DesktopSupport* desktop) {
    const std::string& c = cl.command;
    if (c == "--help" || c == "-h" || c == "help") {
        out << kUsage;
        return 0;
    }
    if (c == "--version") {
        out << kProductName << " " << ZARNIK_VERSION << "\n";
        return 0;
    }
    if (c == "--headless") return cmdHeadless(cl, out, err);
    // No command, or a list file to load: the desktop when there is a display.
    if (c.empty() || c == "--demo" ||
        (c[0] != '-' && listFileType(c) != ListFileType::Unknown &&
         c.find_first_of("/.") != std::string::npos)) {
        CommandLine station = cl;
        // This puts the file first among the arguments, where FILE stands after --headless.
        if (!c.empty()) station.args.insert(station.args.begin(), c);
        // With no display, the desktop is not tried at all.
        if (!displayAvailable()) return cmdHeadless(station, out, err);
        // Inside the desktop program the window runs directly, with no new process.
        if (desktop) return cmdDesktop(station, out, err, *desktop);
        startDesktopProgram(station, out, err);
        // Reached only when the desktop program is missing or would not start.
        return cmdHeadless(station, out, err);
    }
    if (c == "list") return cmdList(cl, out, err);
    if (c == "open") return cmdOpen(cl, out, err);
    if (c == "save") return cmdSave(cl, out, err);
    if (c == "add") return cmdAdd(cl, out, err);
    if (c == "remove") return cmdRemove(cl, out, err);
    if (c == "default") return cmdDefault(cl, out, err);
    if (c == "probe") return cmdProbe(cl, out, err);
    if (c == "query") return cmdQuery(cl, out, err);
    if (c == "config") return cmdConfig(cl, out, err);
    if (c == "status") return cmdStatus(cl, out, err);
    // The usage text follows the message on err, and the exit status is 2.
    err << "zarnik: unknown command '" << c << "'\n" << kUsage;
    return 2;
}

}  // namespace zarnik
