// fuzz-sources: platform/SystemToolsText.cpp
// fuzz-pkg: Qt6Core Qt6Network
//
// nslookup's text rewritten into the Windows wording the DNS check reads, on
// any bytes the tool or a stand-in prints.

#include "platform/SystemTools.h"

#include <QStringList>

#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromLocal8Bit(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString output = SystemTools::normalizeNslookupOutput(input);

    // Each line gives at most one, no longer than twice its length (the
    // fixed time-out and no-server lines come once each).
    if (output.size() > 2 * input.size() + 128)
        abort();
    // An address is handed on without the "#port" of the server's.
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Address:")) && line.contains(QLatin1Char('#')))
            abort();
    }
    return 0;
}
