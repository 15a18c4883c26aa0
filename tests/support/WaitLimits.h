#pragma once
// The ceiling of a test's wait for a condition it checks (QTRY_*_WITH_TIMEOUT,
// QSignalSpy::wait, QTest::qWaitFor and the fakes' own waits). Such a wait
// ends as soon as the condition holds, so a generous ceiling costs nothing
// when the code works; it has to hold on a machine loaded far beyond its
// cores, where a step that takes a second alone may take many. A wait that
// asserts a time (something happens within a bound) keeps its own figure.
constexpr int kConditionWaitMs = 30000;
