// fuzz-sources: platform/SystemToolsText.cpp connection/PingOutput.cpp
// fuzz-pkg: Qt6Core Qt6Network
//
// The ping tool's text on its way into the client: Linux ping output (any
// bytes the tool or a stand-in prints) rewritten into the Windows wording,
// then read as the relay sweep and the live ping read it. UBSan traps any
// overflow or out-of-range conversion on the way.

#include "connection/PingOutput.h"
#include "platform/SystemTools.h"

#include <QRegularExpression>
#include <QStringList>

#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromLocal8Bit(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString output = SystemTools::normalizePingOutput(input);

    // Lines the rewrite wrote itself (not an input line passed through):
    // reply times are whole milliseconds of an int, the summary's figures
    // agree with each other.
    QStringList inputLines;
    for (const QString &line : input.split(QLatin1Char('\n')))
        inputLines << line.trimmed();
    static const QRegularExpression time(QStringLiteral("^Reply from .* time=(.*)ms TTL="));
    static const QRegularExpression packets(QStringLiteral(
        "^    Packets: Sent = (-?\\d+), Received = (-?\\d+), Lost = (-?\\d+) \\((-?\\d+)% loss\\),$"));
    int timedOut = 0;
    int timedOutInInput = 0;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line == QLatin1String("Request timed out.")) {
            ++timedOut;
            continue;
        }
        if (inputLines.contains(line.trimmed()))
            continue;
        QRegularExpressionMatch m = time.match(line);
        if (m.hasMatch()) {
            bool ok = false;
            if (m.captured(1).toInt(&ok) < 1 || !ok)
                abort();
        }
        m = packets.match(line);
        if (m.hasMatch()) {
            const qint64 sent = m.captured(1).toLongLong(), lost = m.captured(3).toLongLong();
            const qint64 percent = m.captured(4).toLongLong();
            if (sent < 0 || lost < 0 || lost > sent || percent < 0 || percent > 100)
                abort();
        }
    }
    for (const QString &line : inputLines)
        timedOutInInput += line == QLatin1String("Request timed out.") ? 1 : 0;
    if (timedOut > timedOutInInput + 1000)
        abort();

    // The readers of the rewritten text, and of text that never went through
    // the rewrite (a Windows tool's own output).
    for (const QString &text : {output, input}) {
        const int mean = replyTimeMean(text);
        if (mean != -1 && mean < 1)
            abort();
        const PingReading reading = parsePingOutput(text);
        if (reading.value < 0 || reading.jitter < 0)
            abort();
    }
    return 0;
}
