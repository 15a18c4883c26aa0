// Sees neither lib/things.h nor what it declares: its same-named method is
// another function.
struct Other
{
    int neverCalled(int x) { return x; }
    int definedQualified(int x) { return x; }
};

int useOther()
{
    Other o;
    return o.neverCalled(1) + o.definedQualified(2) + useOther();
}
