// How the client reads a compressed reply body: the codings it takes, a body
// cut short or of another kind, and a bomb that inflates far over its bound.

#include "services/ReplyEncoding.h"
#include "support/Compressed.h"

#include <QTest>

using ReplyEncoding::Outcome;

Q_DECLARE_METATYPE(Outcome)

namespace {

// Shorthand for the support helper's single-argument form, used in every row whose coding is named
// gzip or x-gzip.
QByteArray gzip(const QByteArray &data)
{
    return Compressed::of(data);
}

// One small JSON reply used as the plain body throughout; the two-member row splits it at byte 20
// and expects the pieces joined back together.
const QByteArray kJson = R"({"data":[{"id":"g-1","name":"Game","udp_ports":["27015-27030"]}]})";

} // namespace

class TestReplyEncoding : public QObject
{
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QByteArray>("expected"); // the body handed on

        // 1 << 20 is 1048576 bytes; the zero-filled bodies below are 4 << 20 bytes, four times
        // this bound.
        const qint64 bound = 1 << 20;
        QTest::newRow("no coding") << QByteArray() << kJson << bound << Outcome::AsIs << kJson;
        QTest::newRow("identity") << QByteArray("identity") << kJson << bound << Outcome::AsIs << kJson;
        QTest::newRow("gzip") << QByteArray("gzip") << gzip(kJson) << bound << Outcome::Inflated << kJson;
        // The header is matched with case ignored and spaces trimmed, and an identity entry beside
        // gzip does not count as a second coding.
        QTest::newRow("gzip named in capitals, with identity")
            << QByteArray(" GZIP , identity") << gzip(kJson) << bound << Outcome::Inflated << kJson;
        QTest::newRow("x-gzip") << QByteArray("x-gzip") << gzip(kJson) << bound << Outcome::Inflated << kJson;
        // Two gzip members placed back to back must both be inflated, and their outputs joined in
        // order.
        QTest::newRow("gzip of two members")
            << QByteArray("gzip") << gzip(kJson.left(20)) + gzip(kJson.mid(20)) << bound << Outcome::Inflated
            << kJson;
        QTest::newRow("deflate as zlib stream")
            << QByteArray("deflate") << Compressed::of(kJson, Compressed::Kind::Zlib) << bound
            << Outcome::Inflated << kJson;
        QTest::newRow("deflate as bare stream")
            << QByteArray("deflate") << Compressed::of(kJson, Compressed::Kind::BareDeflate) << bound
            << Outcome::Inflated << kJson;
        // An empty gzip body is Inflated to an empty result, not Unreadable.
        QTest::newRow("gzip with no body")
            << QByteArray("gzip") << QByteArray() << bound << Outcome::Inflated << QByteArray();

        // Inflating stops at the bound, however far the body would go.
        const QByteArray zeros(4 << 20, '\0');
        QTest::newRow("bomb") << QByteArray("gzip") << gzip(zeros) << bound << Outcome::TooLarge
                              << QByteArray();
        QTest::newRow("deflate bomb")
            << QByteArray("deflate") << Compressed::of(zeros, Compressed::Kind::Zlib) << bound
            << Outcome::TooLarge << QByteArray();
        // The bound is inclusive: 1048576 inflated bytes pass, and 1048577 give TooLarge.
        const QByteArray exact(int(bound), 'e');
        QTest::newRow("exactly the bound")
            << QByteArray("gzip") << gzip(exact) << bound << Outcome::Inflated << exact;
        QTest::newRow("one byte over the bound")
            << QByteArray("gzip") << gzip(exact + 'e') << bound << Outcome::TooLarge << QByteArray();

        const QByteArray whole = gzip(kJson);
        // Dropping the last 4 bytes removes the gzip trailer's length field, so the stream ends
        // before it is complete.
        QTest::newRow("gzip cut short") << QByteArray("gzip") << whole.left(whole.size() - 4) << bound
                                        << Outcome::Unreadable << QByteArray();
        // Bytes after a complete member that do not form another member make the whole body
        // Unreadable rather than being ignored.
        QTest::newRow("gzip followed by other bytes")
            << QByteArray("gzip") << whole + "trailing" << bound << Outcome::Unreadable << QByteArray();
        QTest::newRow("plain text said to be gzip")
            << QByteArray("gzip") << kJson << bound << Outcome::Unreadable << QByteArray();
        QTest::newRow("plain text said to be deflate")
            << QByteArray("deflate") << kJson << bound << Outcome::Unreadable << QByteArray();
        QTest::newRow("a coding not asked for")
            << QByteArray("br") << kJson << bound << Outcome::Unreadable << QByteArray();
        // Stacked codings are refused even when every layer is one the decoder handles.
        QTest::newRow("two codings stacked")
            << QByteArray("gzip, gzip") << gzip(gzip(kJson)) << bound << Outcome::Unreadable << QByteArray();
    }

    void decode()
    {
        QFETCH(QByteArray, coding);
        QFETCH(QByteArray, body);
        QFETCH(qint64, bound);
        QFETCH(Outcome, outcome);
        QFETCH(QByteArray, expected);

        // isEncoded must be true for any non-empty coding other than exactly "identity", so "br"
        // counts as encoded even though decode refuses it.
        QCOMPARE(ReplyEncoding::isEncoded(coding), !coding.isEmpty() && coding != "identity");
        // Prefilled so each row also proves that a failure empties the output and a success
        // replaces its contents rather than appending.
        QByteArray out("left over from before");
        QCOMPARE(ReplyEncoding::decode(coding, body, bound, &out), outcome);
        QCOMPARE(out, expected);
    }
};

QTEST_GUILESS_MAIN(TestReplyEncoding)
#include "tst_replyencoding.moc"
