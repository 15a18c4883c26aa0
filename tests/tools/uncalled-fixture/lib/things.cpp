/*
 * Defines free functions that lib/things.h declares; apart from recursion in callsOnlyItself, none
 * calls another, so any other use comes from other files.
 */
#include "lib/things.h"

namespace things {

int calledElsewhere(int x)
{
    return x + 1;
}

int neverCalled(int x)
{
    return x;
}

int callsOnlyItself(int n)
{
    return n <= 0 ? 0 : callsOnlyItself(n - 1);
}

void handedOnAsPointer(int) {}

int calledInAMacro()
{
    return 2;
}

int calledOnlyByTests()
{
    return 3;
}

} // namespace things

// Defined by its qualified name outside the namespace block.
int things::definedQualified(int x)
{
    return x * 2;
}

extern "C" int fixture_exported(void)
{
    return 4;
}

extern "C" int fixture_c_never_called(void)
{
    return 5;
}
