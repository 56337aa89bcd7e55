// Commands whose subsystems are still being built. Each moves to its own file when it lands.
#include <ostream>

#include "app/commands.h"

namespace zarnik {

namespace {
int notYet(const CommandLine& cl, std::ostream& err) {
    err << "zarnik: '" << (cl.command.empty() ? "--headless" : cl.command)
        << "' is not available in this build yet\n";
    return 3;
}
}  // namespace

int cmdQuery(const CommandLine& cl, std::ostream&, std::ostream& err) { return notYet(cl, err); }
int cmdHeadless(const CommandLine& cl, std::ostream&, std::ostream& err) { return notYet(cl, err); }

}  // namespace zarnik
