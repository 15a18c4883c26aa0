/*
 * Calls calledOnlyByTests and exits 0 when it returns 3, otherwise 1.
 */
#include "lib/things.h"

int main()
{
    return things::calledOnlyByTests() == 3 ? 0 : 1;
}
