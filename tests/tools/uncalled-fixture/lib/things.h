#pragma once
// A small tree for tst_uncalledfunctions: free functions that something
// calls, and some that nothing calls, the ways the real tree has them.

#define FIXTURE_API __attribute__((visibility("default")))

namespace things {

int calledElsewhere(int x);
int neverCalled(int x);
int callsOnlyItself(int n);
void handedOnAsPointer(int x);
int calledInAMacro();
int calledOnlyByTests();
int definedQualified(int x);
inline int inlineNeverCalled()
{
    return 1;
}
template <typename T> T templateCalled(T v)
{
    return v;
}

} // namespace things

extern "C" {
FIXTURE_API int fixture_exported(void);
int fixture_c_never_called(void);
}

#define THINGS_PLUS_ONE() (things::calledInAMacro() + 1)
