// Runs every registered desktop test class, or only the class named first on the command line.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstring>

#include "ui_fixture.h"

namespace zarnik::uitest {
// The list is a function-local static, so it is built on first use and exists for any caller, even
// one running during static initialisation.
std::vector<std::pair<const char*, TestFactory>>& registry() {
    static std::vector<std::pair<const char*, TestFactory>> tests;
    return tests;
}
}  // namespace zarnik::uitest

int main(int argc, char** argv) {
    // Tests run without a display unless the caller has already chosen a Qt platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Closing one test's window must not end the application while later classes still run.
    QApplication::setQuitOnLastWindowClosed(false);
    // A first argument starting with '-' is left for QTest, so "MainWindowTest -v2" runs one class
    // and passes "-v2" on.
    const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    std::vector<char*> rest{argv[0]};
    for (int i = only ? 2 : 1; i < argc; ++i) rest.push_back(argv[i]);
    int failed = 0;
    int ran = 0;
    for (auto& [name, make] : zarnik::uitest::registry()) {
        if (only && std::strcmp(only, name) != 0) continue;
        ++ran;
        std::unique_ptr<QObject> test(make());
        // qExec returns the number of failed checks; the sum collapses to exit status 0 or 1.
        failed += QTest::qExec(test.get(), static_cast<int>(rest.size()), rest.data());
    }
    if (ran == 0) {
        std::fprintf(stderr, "no test class named %s\n", only);
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
