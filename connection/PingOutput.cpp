/*
 * Turns ping tool output into numbers. parsePingOutput gives an estimated ping and the spread
 * between replies. replyTimeMean gives the rounded mean that the relay sweep reads. Both scan the
 * text with function-static regular expressions, so each pattern is compiled once and reused on
 * every call.
 */
#include "connection/PingOutput.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>

PingReading parsePingOutput(const QString &output)
{
    static const QRegularExpression perReply(
        QStringLiteral("(?:time|\\x{0632}\\x{0645}\\x{0627}\\x{0646})\\s*[=<]\\s*(\\d+)\\s*ms"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression average(
        QStringLiteral("(?:Average|\\x{0645}\\x{06CC}\\x{0627}\\x{0646}\\x{06AF}\\x{06CC}\\x{0646})\\s*=\\s*("
                       "\\d+)\\s*ms"),
        QRegularExpression::CaseInsensitiveOption);

    QList<int> samples;
    for (auto it = perReply.globalMatch(output); it.hasNext();) {
        const int sample = it.next().captured(1).toInt();
        samples << (sample < 1 ? 0 : sample);
    }

    PingReading reading;
    // With no reply lines at all, the summary's average is used, and 0 when that is missing too.
    if (samples.isEmpty()) {
        const QRegularExpressionMatch match = average.match(output);
        const int value = match.hasMatch() ? match.captured(1).toInt() : 0;
        reading.value = value < 1 ? 0 : value;
        return reading;
    }

    // "time<1ms" captures 1 just like "time=1ms", so only the '<' in the text tells a
    // sub-millisecond reply apart.
    const bool subMillisecond = output.contains(QLatin1String("time<"), Qt::CaseInsensitive) ||
                                output.contains(QStringLiteral("\u0632\u0645\u0627\u0646<"));
    qint64 sum = 0;
    for (int sample : std::as_const(samples))
        sum += sample;
    // The mean truncates. Replies 24 and 25 give 24, and the jitter is 25 - 24 = 1. The samples
    // are raised to 1 only after the mean is taken, so that raising changes only the jitter's low
    // end.
    const int mean = int(sum / samples.size());
    if (subMillisecond) {
        // "<1ms" replies read as 1, so a fast relay never shows 0 (unknown).
        for (int &sample : samples)
            sample = qMax(sample, 1);
    }
    reading.value = subMillisecond && mean < 1 ? 1 : mean;
    const auto [lo, hi] = std::minmax_element(samples.cbegin(), samples.cend());
    reading.jitter = double(*hi - *lo);
    return reading;
}

int replyTimeMean(const QString &output)
{
    static const QRegularExpression reply(QStringLiteral("time[<=](\\d+)ms"));
    // Each time is at most INT_MAX and the count at most the text's length,
    // so the sum fits 64 bits; the mean is at most INT_MAX.
    qint64 sum = 0;
    qint64 count = 0;
    for (auto it = reply.globalMatch(output); it.hasNext();) {
        bool ok = false;
        const qint64 ms = it.next().captured(1).toLongLong(&ok);
        if (!ok || ms > INT_MAX)
            continue;
        // A 0 counts as 1, so "time=0ms" alone gives 1 and not a value that reads as unmeasured.
        sum += ms == 0 ? 1 : ms;
        ++count;
    }
    if (count == 0)
        return -1;
    // Halves round up, without doubling the sum.
    const qint64 mean = sum / count;
    // Sum 5 over 2 replies: mean 2, remainder 1, and 2 >= 2, so the result is 3. Sum 4 over 3
    // replies: mean 1, remainder 1, and 2 < 3, so the result stays 1.
    return int(2 * (sum % count) >= count ? mean + 1 : mean);
}
