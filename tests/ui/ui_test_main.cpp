// Runs the windows' test suites: `kelvane_ui_tests [SUITE...] [-- QTEST OPTIONS]`.
// Without a suite name every suite runs. The offscreen platform is used unless
// the environment chooses another.

#include "tests/ui/ui_test_support.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::set<std::string> chosen;
    std::vector<char*> qtestArgs{argv[0]};
    bool passOn = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (passOn || arg.starts_with('-')) {
            passOn = passOn || arg == "--";
            if (arg != "--")
                qtestArgs.push_back(argv[i]);
        } else {
            chosen.insert(arg);
        }
    }

    int failures = 0;
    int ran = 0;
    for (auto& [name, make] : kelvane::test::uiSuites()) {
        if (!chosen.empty() && !chosen.contains(name))
            continue;
        ++ran;
        std::unique_ptr<QObject> suite(make());
        failures += QTest::qExec(suite.get(), static_cast<int>(qtestArgs.size()), qtestArgs.data());
    }
    if (ran == 0) {
        std::fprintf(stderr, "no such suite\n");
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
