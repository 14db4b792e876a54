// Several QTest classes in one program: each registers itself, main runs them all.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

namespace desktop_tests {

using TestFactory = std::function<QObject*()>;
std::vector<TestFactory>& testClasses();

struct TestRegistration {
    explicit TestRegistration(TestFactory make) { testClasses().push_back(std::move(make)); }
};

}  // namespace desktop_tests

#define VELORIN_DESKTOP_TEST(Class) \
    static const ::desktop_tests::TestRegistration Class##Registration([]() -> QObject* { return new Class; });
