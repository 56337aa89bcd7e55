#include <iostream>
#include <string>

#include "app/commands.h"

int main(int argc, char** argv) {
    zarnik::CommandLine cl;
    std::string error;
    if (!zarnik::parseCommandLine(argc, argv, cl, &error)) {
        std::cerr << "zarnik: " << error << "\nTry 'zarnik --help'.\n";
        return 2;
    }
    return zarnik::runCommandLine(cl, std::cout, std::cerr);
}
