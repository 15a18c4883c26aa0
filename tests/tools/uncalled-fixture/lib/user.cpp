/*
 * Uses four things.h functions: through a pointer, directly, through a macro and as a template.
 */
#include "lib/user.h"

int useThings()
{
    void (*callback)(int) = &things::handedOnAsPointer;
    callback(1);
    return things::calledElsewhere(1) + THINGS_PLUS_ONE() + things::templateCalled<int>(2);
}
