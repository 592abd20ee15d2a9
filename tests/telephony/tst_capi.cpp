/*
 * Tests the CAPI layer at two levels. The lower tests encode and parse messages and structs
 * directly and compare them with hand-written bytes. The upper ones run CapiApplication and
 * CapiMonitor against a simulated CAPI library: a test queues indications as raw bytes, lets the
 * event loop deliver them through the QTRY_ macros, then reads back what the layer put and checks
 * kind, order, values and message number. The simulator and the loaded library are shared by the
 * whole process, so both are reset before each test.
 */
#include "capiSimulator.h"

#include "telephony/cpConnec.h"
#include "telephony/cpDll.h"
#include "telephony/cpHand.h"
#include "telephony/cpInfo.h"
#include "telephony/cpInfoText.h"
#include "telephony/cpMoni.h"
#include "telephony/cpMsg.h"

#include <QtTest>

using namespace Capi;

namespace {
// QByteArray::fromHex takes two digits per byte, so the literals can be split into one piece per
// message field; the compiler joins adjacent pieces before the call.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Decodes what the layer has sent so far, oldest first, by reading the simulator's put list by
// index. Reading does not consume anything, so a test can call it repeatedly while the list grows.
QList<CapiMessage> puts()
{
    QList<CapiMessage> out;
    for (int i = 0; i < sim_put_count(); ++i) {
        unsigned char buf[4096];
        const int n = sim_put_message(i, buf, sizeof buf);
        const auto m = CapiMessage::parse(reinterpret_cast<const char *>(buf), n);
        // A message that does not parse is skipped, so the list can be shorter than
        // sim_put_count(). A test that expects a certain size therefore also notices a malformed
        // message.
        if (m)
            out << *m;
    }
    return out;
}

// Builds an encoded CONNECT_IND with the fixed message number 7, which the number test expects to
// see again in the CONNECT_RESP. The called number goes first, then the calling one, then six
// empty structs.
QByteArray connectInd(uint32_t plci, uint8_t ton, const QByteArray &digits,
                      const QByteArray &called = "4711", uint16_t cip = 1)
{
    CallingPartyNumber calling;
    calling.typeOfNumber = ton;
    calling.screenIndicator = 0x80;
    calling.contents = digits;
    // The called number has one leading byte before its digits, not two as the calling number has,
    // so the one-byte layout of CallingPartySubAddress fits it.
    CallingPartySubAddress calledNumber;
    calledNumber.typeOfSubAddress = 0x81;
    calledNumber.contents = called;
    using namespace CapiMsg;
    // A null digits array sends an entirely empty calling number struct, which stands for a
    // withheld number. An array that is empty but not null would still send the type and screening
    // bytes.
    return CapiMessage(Connect, Ind,
                       {dword(plci), word(cip), st(calledNumber.toStruct()),
                        st(digits.isNull() ? CapiStruct() : calling.toStruct()), st(), st(), st(),
                        st(), st(), st()},
                       7)
        .encode();
}

void queue(const QByteArray &m)
{
    sim_queue(reinterpret_cast<const unsigned char *>(m.constData()),
              static_cast<unsigned>(m.size()));
}

// Encodes a DISCONNECT_IND, which ends the connection of that PLCI. The reason is a plain CAPI
// word, such as 0x3490 for normal call clearing.
QByteArray disconnectInd(uint32_t plci, uint16_t reason)
{
    using namespace CapiMsg;
    return CapiMessage(Disconnect, Ind, {dword(plci), word(reason)}).encode();
}
} // namespace

// QtTest runs each private slot as a test, with init() before each one. A slot whose name ends in
// _data fills the table for the test of the same name, which then runs once per row and reads its
// columns with QFETCH. No test may rely on what an earlier one left in the simulator.
class TestCapi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qputenv("CRVP_CAPI_LIBRARY", CRVP_CAPI_SIM); }
    // The library is unloaded and the path set again because libraryMissing() points the variable
    // at a file that does not exist. Without this the tests after it would look for that file too.
    void init()
    {
        sim_reset();
        CapiLibrary::instance().unload();
        qputenv("CRVP_CAPI_LIBRARY", CRVP_CAPI_SIM);
    }

    // Byte for byte: a LISTEN_REQ as the monitor sends it and a CONNECT_IND as a driver sends it.
    void messagesByteForByte()
    {
        CallingPartyNumber n;
        n.screenIndicator = 0x80;
        CallingPartySubAddress s;
        s.typeOfSubAddress = 0x80;
        // The application id and the message number are set afterwards, with two different bytes
        // each, so a swapped byte order shows: 0x0102 must appear as 02 01 and 0x0304 as 04 03.
        CapiMessage listen = CapiMsg::listenReq(1, 0x7F, 0x1FFF03FE, 0, n.toStruct(), s.toStruct());
        listen.setAppId(0x0102);
        listen.setNumber(0x0304);
        // The total length comes first: 12 bytes of header and controller, 12 of masks, 3 and 2
        // for the two structs make 29, or 0x1d. Each struct starts with its own length byte, so 02
        // 00 80 is two bytes of content.
        QCOMPARE(listen.encode().toHex(), QByteArray("1d0002010580040301000000"
                                                     "7f000000fe03ff1f00000000"
                                                     "020080"
                                                     "0180"));
        // Little-endian throughout: 8 bytes of header, the PLCI, the CIP value, the called number
        // (5 bytes: type and "1234"), the calling number (4 bytes: type, screening and "01") and
        // six empty structs of one zero byte each.
        const QByteArray ind = hex("1f00"
                                   "0100"
                                   "0282"
                                   "0700"
                                   "01010000"
                                   "0100"
                                   "058131323334"
                                   "04a1803031"
                                   "00"
                                   "00"
                                   "00"
                                   "00"
                                   "00"
                                   "00");
        QCOMPARE(ind.size(), 0x1f);
        const auto m = CapiMessage::parse(ind.constData(), ind.size());
        QVERIFY(m);
        const auto c = ConnectInd::from(*m);
        QVERIFY(c);
        QCOMPARE(c->plci, 0x101u);
        QCOMPARE(c->cipValue, 1);
        QCOMPARE(c->calledPartyNumber.contents, QByteArray("1234"));
        QCOMPARE(c->callingPartyNumber.typeOfNumber, 0xA1);
        QCOMPARE(c->callingPartyNumber.contents, QByteArray("01"));
        // What is parsed encodes to the same bytes.
        QCOMPARE(m->encode(), ind);
    }

    // Every kind the layer knows survives encode and parse; a long struct takes the 0xFF prefix.
    void everyKindRoundTrips()
    {
        // 300 bytes do not fit a one-byte length, so this struct needs the long form with a
        // two-byte length.
        const QByteArray big(300, 'x');
        QList<CapiMessage> all = {CapiMsg::connectReq(1, 16, CapiStruct("a"), CapiStruct("b"), {},
                                                      {}, CapiStruct(big), {}, {}, {}, {}),
                                  CapiMsg::connectResp(0x101, 1),
                                  CapiMsg::connectActiveResp(0x101),
                                  CapiMsg::connectB3Req(0x101),
                                  CapiMsg::connectB3Resp(0x10101, 2),
                                  CapiMsg::connectB3ActiveResp(0x10101),
                                  CapiMsg::connectB3T90ActiveResp(1),
                                  CapiMsg::dataB3Req(1, 2, 3, 4, 5, 0x1122334455667788ULL),
                                  CapiMsg::dataB3Resp(1, 9),
                                  CapiMsg::disconnectB3Req(1),
                                  CapiMsg::disconnectB3Resp(1),
                                  CapiMsg::disconnectReq(1),
                                  CapiMsg::disconnectResp(1),
                                  CapiMsg::infoResp(1),
                                  CapiMsg::alertReq(1),
                                  CapiMsg::facilityReq(1, 3, CapiStruct("p")),
                                  CapiMsg::facilityResp(1, 3),
                                  CapiMsg::resetB3Resp(1)};
        for (const CapiMessage &m : all) {
            const QByteArray bytes = m.encode();
            const auto back = CapiMessage::parse(bytes.constData(), bytes.size());
            // Names the kind in the failure output, since the loop alone would not tell which of
            // the messages failed.
            QVERIFY2(back, qPrintable(CapiMessage::name(m.wordCommand())));
            QCOMPARE(back->encode(), bytes);
            // Equal bytes alone would not prove that the fields were split alike, so the number of
            // values is compared as well.
            QCOMPARE(back->values().size(), m.values().size());
        }
        // 300 is 0x012c, written low byte first after the 0xFF marker: ff 2c 01.
        QCOMPARE(CapiStruct(big).encoded().left(3), hex("ff2c01"));
        // DATA_B3_IND of a 32-bit driver comes without the 64-bit pointer.
        const QByteArray ind32 = hex("1600"
                                     "0100"
                                     "8682"
                                     "0000"
                                     "01000000"
                                     "00000000"
                                     "0400"
                                     "0500"
                                     "0000");
        const auto d = CapiMessage::parse(ind32.constData(), ind32.size());
        QVERIFY(d);
        // The values count from 0: address, 32-bit data pointer, length 4, handle 5, flags. The
        // message is 22 bytes long, 8 fewer than with the 64-bit pointer, and the parser has to
        // accept that from the length alone.
        QCOMPARE(d->numberAt(3), 5u);
    }

    // Received kinds read from hand-written bytes: the Info after DATA_B3_CONF's data handle,
    // FACILITY_CONF's Info before its selector, the reasons of both disconnects.
    void receivedKinds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<uint>("address");
        QTest::addColumn<int>("info");
        QTest::addColumn<int>("reason");
        // Here the handle 7 stands before the Info 0x300b. Taking the first word after the address
        // as the Info would give 7.
        QTest::newRow("DATA_B3_CONF") << hex("1000"
                                             "0100"
                                             "8681"
                                             "0000"
                                             "01010100"
                                             "0700"
                                             "0b30")
                                      << 0x10101u << 0x300b << 0;
        // The Info 0x2006 comes directly after the address and the selector 3 follows it, the
        // opposite order to the row above.
        QTest::newRow("FACILITY_CONF") << hex("1300"
                                              "0100"
                                              "8081"
                                              "0000"
                                              "01000000"
                                              "0620"
                                              "0300"
                                              "020102")
                                       << 1u << 0x2006 << 0;
        QTest::newRow("DISCONNECT_IND") << hex("0e00"
                                               "0100"
                                               "0482"
                                               "0000"
                                               "01010000"
                                               "9134")
                                        << 0x101u << 0 << 0x3491;
        QTest::newRow("DISCONNECT_B3_IND") << hex("0f00"
                                                  "0100"
                                                  "8482"
                                                  "0000"
                                                  "01010100"
                                                  "0133"
                                                  "00")
                                           << 0x10101u << 0 << 0x3301;
        QTest::newRow("SELECT_B_PROTOCOL_CONF") << hex("0e00"
                                                       "0100"
                                                       "4181"
                                                       "0000"
                                                       "01010000"
                                                       "0130")
                                                << 0x101u << 0x3001 << 0;
    }
    void receivedKinds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(uint, address);
        QFETCH(int, info);
        QFETCH(int, reason);
        // Checks the row itself: the first byte is the low byte of the declared length and must
        // equal the number of bytes written. This works as long as a row stays below 256 bytes.
        QCOMPARE(bytes.size(), static_cast<int>(static_cast<uint8_t>(bytes[0])));
        const auto m = CapiMessage::parse(bytes.constData(), bytes.size());
        QVERIFY(m);
        QCOMPARE(m->address(), address);
        QCOMPARE(m->info(), info);
        QCOMPARE(m->reason(), reason);
        QCOMPARE(m->encode(), bytes);
    }

    // A short or lying length ends the message: never a read past it.
    void lyingLengthsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Five bytes are given although the header needs eight, so the command fields cannot be
        // read completely.
        QTest::newRow("header cut") << hex("0800"
                                           "0100"
                                           "02");
        // The eight header bytes are there, but the declared length of 4 is smaller than the
        // header.
        QTest::newRow("length below header") << hex("0400"
                                                    "0100"
                                                    "0282"
                                                    "0000");
        // Declares 0x40, or 64 bytes, where only 14 are present.
        QTest::newRow("length beyond bytes") << hex("4000"
                                                    "0100"
                                                    "0482"
                                                    "0000"
                                                    "01000000"
                                                    "1034");
        // The length 0x0d leaves one byte after the 12 of header and address, half of the word
        // that must follow.
        QTest::newRow("word cut by length") << hex("0d00"
                                                   "0100"
                                                   "0482"
                                                   "0000"
                                                   "01000000"
                                                   "10");
        // The struct claims 0x20, or 32 bytes, with hardly anything left in the message after its
        // length byte.
        QTest::newRow("struct longer than message") << hex("1000"
                                                           "0100"
                                                           "0282"
                                                           "0000"
                                                           "01010000"
                                                           "0100"
                                                           "20"
                                                           "3030");
        // The 0xFF marker is the last byte, so the two-byte length that has to follow is absent.
        QTest::newRow("long struct prefix cut") << hex("0f00"
                                                       "0100"
                                                       "0882"
                                                       "0000"
                                                       "01000000"
                                                       "0100"
                                                       "ff");
    }
    void lyingLengthsAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QString error;
        QVERIFY(!CapiMessage::parse(bytes.constData(), bytes.size(), &error));
        // A refusal must also give a text, because the application keeps it as lastParseError().
        QVERIFY(!error.isEmpty());
    }

    void structs()
    {
        // The two bytes are the type and the screening indicator. With no digits behind them the
        // contents are empty and not a piece of the prefix.
        QCOMPARE(CallingPartyNumber::parse(CapiStruct(hex("2180"))).contents, QByteArray());
        QCOMPARE(CallingPartySubAddress::parse(CapiStruct(hex("80"))).contents, QByteArray());
        // An empty struct still takes one byte in a message, its zero length. Leaving it out would
        // shift all later fields.
        QCOMPARE(CapiStruct().encoded(), hex("00"));
        BProtocol b;
        b.b1Protocol = 1;
        b.b2Protocol = 1;
        // Nine bytes of content: three protocol words of two bytes each and three empty
        // configuration structs. The third protocol was not set and goes out as 0.
        QCOMPARE(b.toStruct().encoded(), hex("09"
                                             "0100"
                                             "0100"
                                             "0000"
                                             "00"
                                             "00"
                                             "00"));
        BProtocol back;
        QVERIFY(BProtocol::parse(b.toStruct(), back));
        // Two bytes hold only the first protocol word. A struct that ends early is refused rather
        // than filled up with defaults.
        QVERIFY(!BProtocol::parse(CapiStruct(hex("0100")), back));
    }

    void texts()
    {
        QCOMPARE(CapiText::errorText(0x3491), QStringLiteral("User busy ($3491)"));
        QCOMPARE(CapiText::errorText(0x3490), QStringLiteral("Normal call clearing ($3490)"));
        // A code without a text still shows its number in hex, so the message stays useful.
        QCOMPARE(CapiText::errorText(0x2008), QStringLiteral("unknown error ($2008)"));
        QCOMPARE(CapiText::errorText(0x1104), QStringLiteral("queue is empty ($1104)"));
        // 0x10xx and 0x11xx codes can share a text. Replacing the number in one result must give
        // the other, which proves the same wording without repeating it here.
        QCOMPARE(CapiText::errorText(0x1109), CapiText::errorText(0x1009).replace(
                                                  QStringLiteral("1009"), QStringLiteral("1109")));
        // 0 means no error and gives an empty string, not "unknown error".
        QCOMPARE(CapiText::errorText(0), QString());
        QCOMPARE(CapiText::cipValueString(17), QStringLiteral("fax group 2/3"));
        QCOMPARE(CapiText::cipValueString(10), QString());
        QCOMPARE(CapiInfo::versionText(2, 0, 3, 11), QStringLiteral("CAPI: 2.0  Version: 3.11"));
        // Bits above the low word must not reach the text: 0x1000B has to print as 11, just as 11
        // does.
        QCOMPARE(CapiInfo::versionText(0x10002, 0x10000, 0x10003, 0x1000B),
                 QStringLiteral("CAPI: 2.0  Version: 3.11"));
    }

    // Ids start at 1 and a freed one is given out again: after freeing 3, the next connection gets
    // 3 and not 4.
    void connectionIdsAreReused()
    {
        CapiConnections t;
        CapiConnection *a = t.createConnection();
        CapiConnection *b = t.createConnection();
        CapiConnection *c = t.createConnection();
        QCOMPARE(QList<uint32_t>({a->id, b->id, c->id}), QList<uint32_t>({1, 2, 3}));
        t.freeConnection(c);
        // freeConnection() takes the pointer by reference and sets it to null, so the caller's own
        // pointer cannot be used afterwards.
        QVERIFY(!c);
        QCOMPARE(t.createConnection()->id, 3u);
        a->setPlci(0x0203);
        // The controller is held in the low byte of a PLCI, so setPlci(0x0203) also sets
        // controller 3.
        QCOMPARE(a->controller, 3u);
        QCOMPARE(t.byPlci(0x0203), a);
        // Freeing nulls only the pointer passed in. This copy keeps the old address, as a
        // callback's copy might, and validate() has to find that it is no longer in the table,
        // return false and null it.
        CapiConnection *gone = b;
        t.freeConnection(b);
        QVERIFY(!t.validate(gone));
        QVERIFY(!gone);
    }

    void libraryMissing()
    {
        qputenv("CRVP_CAPI_LIBRARY", "/nonexistent/libcapi20.so.3");
        CapiInfo info;
        QCOMPARE(info.error(), 2u);
        // The text shows only the file name, without the directory set above.
        QCOMPARE(info.errorString(), QStringLiteral("File \"libcapi20.so.3\" not found."));
        CapiApplication app(1, 2, 128);
        // The application has its own code for a library that could not be loaded, while its text
        // is the same as the one CapiInfo gives.
        QCOMPARE(app.error(), 0x9002u);
        QCOMPARE(app.errorString(), info.errorString());
        CapiMonitor monitor;
        QVERIFY(!monitor.waitForCall(1, 0));
        // A failed waitForCall() leaves no application behind, so callers must check application()
        // for null before they use it.
        QVERIFY(!monitor.application());
    }

    void notInstalledAndControllerInfo()
    {
        // The library loads, but the simulator reports CAPI as not installed. That is error 3,
        // different from the 2 for a missing file.
        sim_set_installed(0x1009);
        CapiInfo missing;
        QCOMPARE(missing.error(), 3u);
        QVERIFY(missing.errorString().startsWith(QLatin1String("CAPI 2.0 not installed")));
        sim_set_installed(0);
        CapiInfo info;
        QCOMPARE(info.error(), 0u);
        QCOMPARE(info.manufacturer(), QStringLiteral("SimCAPI"));
        QCOMPARE(info.version(), QStringLiteral("CAPI: 2.0  Version: 3.11"));
        QCOMPARE(info.serialNumber(), QStringLiteral("0815"));
        // Here the installation check passes and registration fails, so the error comes from the
        // constructor of CapiApplication. capiError() gives the bare hex digits, errorString() the
        // text with the number in brackets.
        sim_set_register_result(0x1009);
        CapiApplication app(1, 2, 128);
        QCOMPARE(app.errorString(), QStringLiteral("COMMON-ISDN-API not installed ($1009)"));
        QCOMPARE(app.capiError(), QStringLiteral("1009"));
    }

    // The program's monitor: each call is ignored (cause 1) before it is reported, and the
    // numbers come as dialled here: with the national "0" or the international "00".
    void callIgnoredBeforeReported_data()
    {
        QTest::addColumn<int>("ton");
        QTest::addColumn<QByteArray>("digits");
        QTest::addColumn<QByteArray>("reported");
        QTest::newRow("national") << 0xA1 << QByteArray("301") << QByteArray("0301");
        QTest::newRow("international") << 0x91 << QByteArray("431234") << QByteArray("00431234");
        // An international number that already starts with 0 gets no further prefix: 0493 stays
        // 0493, whereas 431234 becomes 00431234.
        QTest::newRow("international with 0") << 0x91 << QByteArray("0493") << QByteArray("0493");
        QTest::newRow("subscriber") << 0xC1 << QByteArray("301") << QByteArray("301");
        // The null array makes connectInd() send an empty calling number. The type 0xA1 is then
        // not sent at all, and no lone "0" may be reported.
        QTest::newRow("withheld") << 0xA1 << QByteArray() << QByteArray();
    }
    void callIgnoredBeforeReported()
    {
        QFETCH(int, ton);
        QFETCH(QByteArray, digits);
        QFETCH(QByteArray, reported);
        CapiMonitor monitor;
        QList<QByteArray> calls;
        // -1 means the callback never got as far as the check, 0 that it ran before the
        // CONNECT_RESP was put, 1 that the response was already out.
        int answeredBefore = -1;
        monitor.onIncomingCall = [&](const QByteArray &calling, const QByteArray &called,
                                     uint16_t cip, const QString &cipName) {
            // Recorded before the comparisons, because a failing QCOMPARE returns from the lambda
            // only. The wait for calls.size() below then still ends at once instead of running
            // into its timeout.
            calls << calling;
            QCOMPARE(called, QByteArray("4711"));
            QCOMPARE(cip, 1);
            QCOMPARE(cipName, QStringLiteral("speech"));
            const QList<CapiMessage> p = puts();
            answeredBefore = !p.isEmpty() && p.last().wordCommand() == word(Connect, Resp) &&
                                     p.last().numberAt(1) == 1
                                 ? 1
                                 : 0;
        };
        // Zero seconds means that a call is rejected at once. At this point only the LISTEN_REQ
        // has gone out.
        QVERIFY(monitor.waitForCall(1, 0));
        QList<CapiMessage> p = puts();
        QCOMPARE(p.size(), 1);
        QCOMPARE(p[0].wordCommand(), word(Listen, Req));
        // Values count from 0: controller, info mask, CIP mask. This is the mask that selects
        // which services are signalled.
        QCOMPARE(p[0].numberAt(2), 0x1FFF03FEu);
        queue(connectInd(0x101, static_cast<uint8_t>(ton), digits));
        QTRY_COMPARE(calls.size(), 1);
        QCOMPARE(calls[0], reported);
        QCOMPARE(answeredBefore, 1);
        QCOMPARE(monitor.lastRejectCause(), 1);
        // The network clears the call; the connection ends and the owner may reset.
        bool resetOffered = false;
        uint16_t reason = 0;
        monitor.onDisconnectInfo = [&](uint16_t, uint16_t r) { reason = r; };
        monitor.onDoResetCapi = [&] { resetOffered = true; };
        queue(disconnectInd(0x101, 0x3490));
        QTRY_VERIFY(resetOffered);
        QCOMPARE(reason, 0x3490);
        // The connection must already be gone when the reset is offered, since CapiApplication
        // refuses a reset while one is alive.
        QCOMPARE(monitor.application()->connections().count(), 0);
        QCOMPARE(puts().last().wordCommand(), word(Disconnect, Resp));
        QVERIFY(monitor.resetCapi());
    }

    void rejectTimeOutLetsItRing()
    {
        CapiMonitor monitor;
        // Shortens the countdown tick, so that the 3 counts given to waitForCall() pass in a
        // fraction of a second.
        monitor.tickIntervalMs = 20;
        QList<int> seconds;
        monitor.onIncomingCall = [&](const QByteArray &, const QByteArray &, uint16_t,
                                     const QString &) { seconds << monitor.secondsToReject(); };
        bool canReject = false;
        // Keeps a true once seen. Later state changes, when the call is no longer offered, may
        // report false and would otherwise overwrite it.
        monitor.onStateChange = [&](bool r, bool) { canReject = canReject || r; };
        QVERIFY(monitor.waitForCall(1, 3));
        queue(connectInd(0x101, 0xA1, "301"));
        QTRY_COMPARE(seconds.size(), 1);
        QCOMPARE(seconds[0], 3);
        QVERIFY(canReject);
        QList<CapiMessage> p = puts();
        // With time left before the rejection the call is first signalled as ringing. The
        // CONNECT_RESP follows only when the countdown ends.
        QCOMPARE(p.last().wordCommand(), word(Alert, Req));
        QTRY_VERIFY(puts().last().wordCommand() == word(Connect, Resp));
        p = puts();
        QStringList names;
        for (const CapiMessage &m : p)
            names << CapiMessage::name(m.wordCommand());
        QCOMPARE(names.join(QLatin1Char(' ')), QStringLiteral("LISTEN_REQ ALERT_REQ CONNECT_RESP"));
        QCOMPARE(p.last().wordCommand(), word(Connect, Resp));
        QCOMPARE(p.last().numberAt(1), 1u);
        QCOMPARE(monitor.secondsToReject(), 0);
        // Nothing more is sent for a call that is no longer offered.
        monitor.rejectCall(3);
        QCOMPARE(puts().size(), 3);
    }

    // A second call offered while the first is still being cleared is answered on its own
    // connection, not on the first one's.
    void overlappingCallsAnsweredEachOnItsOwn()
    {
        CapiMonitor monitor;
        int reported = 0;
        monitor.onIncomingCall = [&](const QByteArray &, const QByteArray &, uint16_t,
                                     const QString &) { ++reported; };
        QVERIFY(monitor.waitForCall(1, 0));
        queue(connectInd(0x101, 0xA1, "301"));
        QTRY_COMPARE(reported, 1);
        QCOMPARE(puts().last().wordCommand(), word(Connect, Resp));
        QCOMPARE(puts().last().address(), 0x101u);
        // No DISCONNECT_IND has come for 0x101, so its connection still exists. Both PLCIs belong
        // to controller 1 and differ only in the upper byte.
        queue(connectInd(0x201, 0xA1, "302"));
        QTRY_COMPARE(reported, 2);
        const CapiMessage second = puts().last();
        QCOMPARE(second.wordCommand(), word(Connect, Resp));
        QCOMPARE(second.address(), 0x201u);
    }

    // Do-not-disturb takes the call and clears it at once.
    void doNotDisturb()
    {
        CapiMonitor monitor;
        monitor.noDisturbMode = true;
        int reported = 0;
        monitor.onIncomingCall = [&](const QByteArray &, const QByteArray &, uint16_t,
                                     const QString &) { ++reported; };
        QVERIFY(monitor.waitForCall(1, 0));
        queue(connectInd(0x101, 0xA1, "301"));
        QTRY_COMPARE(reported, 1);
        CapiMessage resp = puts().last();
        QCOMPARE(resp.wordCommand(), word(Connect, Resp));
        // Reject value 0 accepts the call, unlike the 1 that ignores it.
        QCOMPARE(resp.numberAt(1), 0u);
        BProtocol b;
        QVERIFY(BProtocol::parse(resp.structAt(2), b));
        QCOMPARE(QList<int>({b.b1Protocol, b.b2Protocol, b.b3Protocol}), QList<int>({1, 1, 0}));
        using namespace CapiMsg;
        // The test plays the network's part: the accepted call becomes active, then a logical
        // connection comes in on it. The NCCI 0x10101 holds the PLCI 0x101 in its low word, which
        // is how it finds its call.
        queue(CapiMessage(ConnectActive, Ind, {dword(0x101), st(), st(), st()}).encode());
        queue(CapiMessage(ConnectB3, Ind, {dword(0x10101), st()}).encode());
        QTRY_COMPARE(puts().last().wordCommand(), word(Disconnect, Req));
        const QList<CapiMessage> p = puts();
        QCOMPARE(p[p.size() - 2].wordCommand(), word(ConnectB3, Resp));
        // The logical connection is refused with 2 before the call is cleared. Counting back from
        // the last message gives the order CONNECT_ACTIVE_RESP, CONNECT_B3_RESP, DISCONNECT_REQ.
        QCOMPARE(p[p.size() - 2].numberAt(1), 2u);
        QCOMPARE(p[p.size() - 3].wordCommand(), word(ConnectActive, Resp));
    }

    void resetRefusedDuringDispatch()
    {
        CapiApplication app(1, 2, 128);
        QCOMPARE(app.error(), 0u);
        int results = 0;
        bool refused = false;
        app.onCapiEvent = [&](CapiConnection *, const CapiMessage &, bool &) {
            // Tries the reset from inside the event handler, while the application is still
            // working on the message. A reset there would replace the registration under the
            // running dispatch, so it must return false.
            refused = !app.reset(false);
            ++results;
        };
        using namespace CapiMsg;
        queue(CapiMessage(Listen, Conf, {dword(1), word(0)}).encode());
        QTRY_COMPARE(results, 1);
        QVERIFY(refused);
        // With a connection alive it is refused too; afterwards it is allowed.
        queue(connectInd(0x101, 0xA1, "301"));
        QTRY_COMPARE(results, 2);
        QVERIFY(!app.reset(false));
        queue(disconnectInd(0x101, 0));
        QTRY_COMPARE(app.connections().count(), 0);
        // Removes the handler first, because it calls reset() itself on every event.
        app.onCapiEvent = nullptr;
        QVERIFY(app.reset(false));
        // The application is registered again after the reset, not merely released.
        QCOMPARE(sim_registered(), 1);
    }

    void brokenMessageIsDroppedAndReceivingGoesOn()
    {
        CapiApplication app(1, 2, 128);
        int events = 0;
        app.onCapiEvent = [&](CapiConnection *, const CapiMessage &, bool &) { ++events; };
        // The struct length 0x20 runs past the end, so this message must cause no event. The one
        // event counted below belongs to the LISTEN_CONF behind it.
        queue(hex("1000"
                  "0100"
                  "0282"
                  "0000"
                  "01010000"
                  "0100"
                  "20"
                  "3030"));
        using namespace CapiMsg;
        queue(CapiMessage(Listen, Conf, {dword(1), word(0x2002)}).encode());
        QTRY_COMPARE(events, 1);
        // The parse error is still there after a good message has been handled, so the owner can
        // read it later.
        QVERIFY(!app.lastParseError().isEmpty());
        QCOMPARE(app.errorString(), QStringLiteral("illegal Controller/PLCI/NCCI ($2002)"));
    }

    // Every response repeats the message number of the indication it answers: the layer's own
    // responses, the monitor's CONNECT_RESP (at once and after the ringing time) and its
    // CONNECT_B3_RESP.
    void responsesCarryTheIndicationsNumber()
    {
        using namespace CapiMsg;
        // Queues an indication with a number chosen by the test. Different numbers let each
        // response be matched to its own indication.
        const auto ind = [](uint8_t command, QList<CapiMessage::Value> values, uint16_t number) {
            queue(CapiMessage(command, Ind, std::move(values), number).encode());
        };
        // Searches from the end, so the latest message of that kind counts. -1 says that none has
        // been put yet, which keeps QTRY_COMPARE waiting.
        const auto answer = [](uint16_t wordCommand) -> int {
            const QList<CapiMessage> p = puts();
            for (qsizetype i = p.size() - 1; i >= 0; --i)
                if (p[i].wordCommand() == wordCommand)
                    return p[i].number();
            return -1;
        };
        {
            CapiMonitor monitor;
            monitor.noDisturbMode = true;
            QVERIFY(monitor.waitForCall(1, 0));
            queue(connectInd(0x101, 0xA1, "301")); // message number 7
            QTRY_COMPARE(answer(word(Connect, Resp)), 7);
            ind(ConnectActive, {dword(0x101), st(), st(), st()}, 0x1234);
            ind(Info, {dword(0x101), word(0x8001), st()}, 41);
            ind(Facility, {dword(0x101), word(1), st()}, 42);
            ind(ConnectB3, {dword(0x10101), st()}, 43);
            // Waits for the answer to the last indication queued. Messages are handled in order,
            // so the earlier answers are out by then and need no waiting.
            QTRY_COMPARE(answer(word(ConnectB3, Resp)), 43);
            QCOMPARE(answer(word(ConnectActive, Resp)), 0x1234);
            QCOMPARE(answer(word(Info, Resp)), 41);
            QCOMPARE(answer(word(Facility, Resp)), 42);
        }
        // The inner scope has already destroyed the monitor. Clearing the put list now lets the
        // next block count from zero.
        sim_reset();
        {
            CapiApplication app(1, 2, 128);
            ind(Connect, {dword(0x201), word(1), st(), st(), st(), st(), st(), st(), st(), st()},
                50);
            ind(ConnectB3, {dword(0x10201), st()}, 51);
            ind(ConnectB3Active, {dword(0x10201), st()}, 52);
            ind(DataB3, {dword(0x10201), dword(0), word(0), word(9), word(0), qword(0)}, 53);
            ind(ResetB3, {dword(0x10201), st()}, 54);
            ind(ConnectB3T90Active, {dword(0x10201), st()}, 55);
            ind(DisconnectB3, {dword(0x10201), word(0), st()}, 56);
            ind(Disconnect, {dword(0x201), word(0x3490)}, 57);
            ind(Disconnect, {dword(0x999), word(0)}, 58); // an unknown PLCI is answered too
            // Nine indications give eight responses. The layer leaves CONNECT_IND, number 50, to
            // its owner, since only the owner can decide whether to take the call, and no handler
            // is set here.
            QTRY_COMPARE(puts().size(), 8);
            const QList<CapiMessage> p = puts();
            QList<int> numbers;
            for (const CapiMessage &m : p)
                numbers << m.number();
            QCOMPARE(numbers, QList<int>({51, 52, 53, 54, 55, 56, 57, 58}));
        }
        {
            sim_reset();
            CapiMonitor monitor;
            monitor.tickIntervalMs = 10;
            QVERIFY(monitor.waitForCall(1, 2));
            queue(connectInd(0x301, 0xA1, "301"));
            // ALERT_REQ is a request of its own and answers nothing, so it goes out with 0 and not
            // with the call's 7.
            QTRY_COMPARE(answer(word(Alert, Req)), 0);
            // The response comes two ticks after the indication, with another message sent in
            // between, so the number 7 must be kept with the call until then.
            QTRY_COMPARE(answer(word(Connect, Resp)), 7);
        }
    }

    // A failed put returns false and the code stays in error(), so the caller can still find out
    // why.
    void putFailureKeepsInfo()
    {
        CapiApplication app(1, 2, 128);
        sim_set_put_result(0x1103);
        QVERIFY(!app.putMessage(CapiMsg::infoResp(1)));
        QCOMPARE(app.error(), 0x1103u);
    }
};

// QTEST_MAIN creates the application object whose event loop the QTRY_ waits depend on. As a class
// with Q_OBJECT is defined in this .cpp, its moc output has to be included after it.
QTEST_MAIN(TestCapi)
#include "tst_capi.moc"
