/*
 * Runs the registered test classes one after another under one QApplication and returns 1 if a
 * test failed.
 */
#include "test_main.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace desktop_tests {

// Built on the first call, so registrations from other files' static objects find it ready in
// whatever order they run.
std::vector<TestFactory>& testClasses() {
    static std::vector<TestFactory> classes;
    return classes;
}

}  // namespace desktop_tests

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velorin"));
    QApplication::setQuitOnLastWindowClosed(false);
    int failed = 0;
    for (const auto& make : desktop_tests::testClasses()) {
        std::unique_ptr<QObject> test(make());
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
