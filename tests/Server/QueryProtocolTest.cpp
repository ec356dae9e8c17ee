/*
 * Drives the query handler through a fake socket and a fake clock. Each request is built with a
 * fixed seven-byte header and passed to ReceiveDatagram, and the single reply the socket captured
 * is compared byte for byte or read back by Decode, a parser that does not share the writer's
 * code. The fixture fills in the info fields, two players and one rule. The tests cover datagrams
 * passed on to the transport, malformed queries swallowed, selection by section and mask, cuts to
 * the size caps, and the per-address and total rate limits.
 */
#include "QueryProtocol.h"

#include <Network/NetServer.h>
#include <Network/Packet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Torvane3D;

namespace
{
    using Bytes = std::vector<uint8_t>;

    // Hands out one fixed datagram and copies the bytes of every packet sent.
    class CFakeSocket : public INetSocket
    {
    public:
        explicit CFakeSocket(Bytes data) : m_Data(std::move(data)) {}
        const uint8_t* GetData(size_t& length) override
        {
            length = m_Data.size();
            return m_Data.data();
        }
        bool Send(Packet* pPacket) override
        {
            m_Sent.emplace_back(pPacket->GetData(), pPacket->GetData() + pPacket->GetSize());
            return true;
        }
        Bytes m_Data;
        std::vector<Bytes> m_Sent;
    };

    // A global lets FakeClock, a plain function pointer, read the time; tests move time by
    // changing g_ullNow.
    uint64_t g_ullNow = 0;
    uint64_t FakeClock() { return g_ullNow; }

    Bytes Request(std::initializer_list<uint8_t> tail)
    {
        Bytes bytes = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1};
        bytes.reserve(bytes.size() + tail.size());
        for (uint8_t b : tail)
            bytes.push_back(b);
        return bytes;
    }

    // Reads a reply by the published layout, independently of the writer.
    struct tDecoded
    {
        bool m_bOk = false;
        uint8_t m_ucReply = 0, m_ucGame = 0, m_ucSections = 0, m_ucInfoMask = 0;
        std::vector<std::string> m_InfoTexts;
        std::vector<uint8_t> m_InfoBytes;
        int m_iPlayerCount = -1;
        int m_iPlayerMask = -1;
        std::vector<std::pair<int, std::string>> m_Players;
        int m_iRuleCount = -1;
        std::vector<std::pair<std::string, std::string>> m_Rules;
    };

    class CDecoder
    {
    public:
        explicit CDecoder(const Bytes& data) : m_Data(data) {}
        bool Byte(uint8_t& value)
        {
            if (m_uiPosition >= m_Data.size())
                return false;
            value = m_Data[m_uiPosition++];
            return true;
        }
        // The length byte counts the text plus its terminating zero: 3,'A','l',0 decodes to "Al".
        // A zero length, a length that runs past the data, or a last byte that is not zero fails.
        bool Text(std::string& text)
        {
            uint8_t ucLength;
            if (!Byte(ucLength) || ucLength == 0 || m_uiPosition + ucLength > m_Data.size())
                return false;
            text.assign(reinterpret_cast<const char*>(&m_Data[m_uiPosition]), ucLength - 1u);
            m_uiPosition += ucLength;
            return m_Data[m_uiPosition - 1] == 0;
        }
        // Requiring every byte to be consumed makes trailing bytes fail the decode.
        bool AtEnd() const { return m_uiPosition == m_Data.size(); }

    private:
        // Held by reference, so the data must outlive the decoder.
        const Bytes& m_Data;
        size_t m_uiPosition = 0;
    };

    // Sections are read in the order 0x01, 0x04, 0x02, 0x08. m_bOk is set only when every field
    // parsed and nothing is left over.
    tDecoded Decode(const Bytes& reply, uint8_t ucRequestedPlayerMask)
    {
        tDecoded out;
        CDecoder d(reply);
        uint8_t b;
        const uint8_t header[7] = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1};
        for (uint8_t expected : header) {
            if (!d.Byte(b) || b != expected)
                return out;
        }
        if (!d.Byte(out.m_ucReply))
            return out;
        // A 0x80 reply is the header plus this byte, with nothing after it.
        if (out.m_ucReply == 0x80) {
            out.m_bOk = d.AtEnd();
            return out;
        }
        if (!d.Byte(out.m_ucGame) || !d.Byte(out.m_ucSections))
            return out;
        if (out.m_ucSections & 0x01) {
            if (!d.Byte(out.m_ucInfoMask))
                return out;
            // Mask bits 0x01 to 0x40 each select one field in bit order. Bits 0x01, 0x04, 0x08 and
            // 0x10 are texts, and the other three are single bytes.
            for (uint8_t bit = 1; bit < 0x80; bit <<= 1) {
                if (!(out.m_ucInfoMask & bit))
                    continue;
                if (bit == 0x01 || bit == 0x04 || bit == 0x08 || bit == 0x10) {
                    std::string text;
                    if (!d.Text(text))
                        return out;
                    out.m_InfoTexts.push_back(text);
                } else {
                    if (!d.Byte(b))
                        return out;
                    out.m_InfoBytes.push_back(b);
                }
            }
        }
        if (out.m_ucSections & 0x04) {
            // The reserved section is a single byte that must be zero.
            if (!d.Byte(b) || b != 0)
                return out;
        }
        if (out.m_ucSections & 0x02) {
            if (!d.Byte(b))
                return out;
            out.m_iPlayerCount = b;
            if (b) {
                uint8_t ucMask;
                // A reply with players carries the requested mask cut to its low two bits. A count
                // of zero has no mask byte.
                if (!d.Byte(ucMask) || ucMask != (ucRequestedPlayerMask & 0x03))
                    return out;
                out.m_iPlayerMask = ucMask;
                for (int i = 0; i < out.m_iPlayerCount; ++i) {
                    uint8_t ucSlot = 0;
                    std::string name;
                    // Bit 0x01 adds a slot byte and bit 0x02 a name. With neither bit set, each
                    // entry stays 0 and "".
                    if ((ucMask & 0x01) && !d.Byte(ucSlot))
                        return out;
                    if ((ucMask & 0x02) && !d.Text(name))
                        return out;
                    out.m_Players.emplace_back(ucSlot, name);
                }
            }
        }
        if (out.m_ucSections & 0x08) {
            if (!d.Byte(b))
                return out;
            out.m_iRuleCount = b;
            for (int i = 0; i < out.m_iRuleCount; ++i) {
                std::string key, value;
                if (!d.Text(key) || !d.Text(value))
                    return out;
                out.m_Rules.emplace_back(key, value);
            }
        }
        out.m_bOk = d.AtEnd();
        return out;
    }

    class QueryProtocolTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The limits are high, so only tests that lower them see throttling.
            g_ullNow = 1000;
            m_Handler.GetRateLimiter().SetLimits(1000, 1000, 100000);
            CQueryInfo& info = m_Handler.GetInfo();
            info.m_ucGame = 2;
            CQueryInfo::SetText(info.m_szTitle, "T");
            info.m_bPassworded = true;
            CQueryInfo::SetText(info.m_szServerName, "Srv");
            CQueryInfo::SetText(info.m_szGameMode, "DM");
            CQueryInfo::SetText(info.m_szWebsite, "");
            info.m_ucPlayerCount = 2;
            info.m_ucMaxPlayers = 32;
            info.m_uiPlayerRecords = 2;
            info.m_Players[0].m_ucSlot = 0;
            CQueryInfo::SetText(info.m_Players[0].m_szName, "Al");
            info.m_Players[1].m_ucSlot = 3;
            CQueryInfo::SetText(info.m_Players[1].m_szName, "Bo");
            info.m_uiRuleRecords = 1;
            CQueryInfo::SetText(info.m_Rules[0].m_szKey, "Version");
            CQueryInfo::SetText(info.m_Rules[0].m_szValue, "1");
        }
        // The one reply sent for the request (empty when none).
        Bytes Ask(const Bytes& request, bool* pConsumed = nullptr, uint32_t uiAddress = 0x0100007F)
        {
            CFakeSocket socket(request);
            bool bConsumed = m_Handler.ReceiveDatagram(&socket, uiAddress);
            if (pConsumed)
                *pConsumed = bConsumed;
            // A request may produce at most one reply.
            EXPECT_LE(socket.m_Sent.size(), 1u);
            return socket.m_Sent.empty() ? Bytes() : socket.m_Sent[0];
        }

        CLockable m_Lock;
        CBrisbelGameProtocolHandler m_Handler{m_Lock, &FakeClock};
    };
}

TEST_F(QueryProtocolTest, DatagramsThatAreNotQueriesGoToTheTransport)
{
    // The four datagrams are: empty, a single byte, a wrong second byte, and a wrong first byte.
    // None is consumed, so each goes back to the transport.
    const std::vector<Bytes> notQueries = {{}, {0xFF}, {0xFF, 0xFE, 'Q', 'G', 'P', 0, 1, 2}, {0xFE, 0xFF, 0, 0}};
    for (const Bytes& request : notQueries) {
        bool bConsumed = true;
        EXPECT_TRUE(Ask(request, &bConsumed).empty());
        EXPECT_FALSE(bConsumed) << request.size();
    }
}

TEST_F(QueryProtocolTest, MalformedQueriesAreSwallowedWithoutReply)
{
    // Each of these starts with two 0xFF bytes and is consumed, but gets no reply. They include a
    // wrong letter, a different seventh byte, a missing type byte, and sections that announce
    // bytes which are missing.
    const std::vector<Bytes> bad = {
        {0xFF, 0xFF},
        {0xFF, 0xFF, 'Q', 'G', 'X', 0, 1, 1, 0},
        {0xFF, 0xFF, 'Q', 'G', 'P', 0, 2, 1, 0},
        Request({}),
        Request({1}),             // no sections byte
        Request({1, 0x01}),       // info asked, no mask
        Request({1, 0x02}),       // players asked, no mask
        Request({1, 0x02, 0x40}), // extra byte announced, missing
        Request({1, 0x04}),       // reserved byte missing
    };
    for (const Bytes& request : bad) {
        bool bConsumed = false;
        EXPECT_TRUE(Ask(request, &bConsumed).empty());
        EXPECT_TRUE(bConsumed);
    }
}

TEST_F(QueryProtocolTest, HeaderOnlyRequest)
{
    EXPECT_EQ(Ask(Request({2})), (Bytes{0xFF, 0xFF, 'Q', 'G', 'P', 0x00, 0x01, 0x80}));
    // Type 0 also gets the 0x80 reply, and its trailing bytes are ignored.
    EXPECT_EQ(Ask(Request({0, 9, 9, 9})), (Bytes{0xFF, 0xFF, 'Q', 'G', 'P', 0x00, 0x01, 0x80}));
}

TEST_F(QueryProtocolTest, EverySectionExactBytes)
{
    // Sections 0xFF are cut to 0x0F and the info mask to 0x7F. Texts are length-plus-one and
    // zero-terminated, so the empty website is 1,0. The request's reserved 0x99 is answered with
    // 0, and player mask 0xFF becomes 3, so each player is a slot followed by a name. "Version"
    // has length byte 8.
    Bytes expected = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 0x81, 2, 0x0F,
        0x7F, 2, 'T', 0, 5, 4, 'S', 'r', 'v', 0, 3, 'D', 'M', 0, 1, 0, 2, 32, // info
        0,                                                                   // reserved
        2, 3, 0, 3, 'A', 'l', 0, 3, 3, 'B', 'o', 0,                           // players
        1, 8, 'V', 'e', 'r', 's', 'i', 'o', 'n', 0, 2, '1', 0};              // rules
    // Request order is type, sections, info mask, reserved byte, player mask, and the extra byte
    // that player-mask bit 0x40 announces.
    EXPECT_EQ(Ask(Request({1, 0xFF, 0xFF, 0x99, 0xFF, 0x77})), expected);
}

TEST_F(QueryProtocolTest, SectionsAndMasksSelectFields)
{
    // Info without bit 0x80 echoed, players with slot numbers only, no rules.
    tDecoded reply = Decode(Ask(Request({1, 0x03, 0x24, 0x01})), 0x01);
    ASSERT_TRUE(reply.m_bOk);
    EXPECT_EQ(reply.m_ucSections, 0x03);
    EXPECT_EQ(reply.m_ucInfoMask, 0x24);
    EXPECT_EQ(reply.m_InfoTexts, std::vector<std::string>{"Srv"});
    EXPECT_EQ(reply.m_InfoBytes, std::vector<uint8_t>{2});
    ASSERT_EQ(reply.m_Players.size(), 2u);
    EXPECT_EQ(reply.m_Players[1].first, 3);
    EXPECT_EQ(reply.m_Players[1].second, "");
    EXPECT_EQ(reply.m_iRuleCount, -1);

    // A player mask with neither bit: the count and the mask byte, no per-player data.
    Bytes bare = Ask(Request({1, 0x02, 0x00}));
    EXPECT_EQ(bare, (Bytes{0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 0x81, 2, 0x02, 2, 0x00}));

    // The high sections bits are not echoed.
    reply = Decode(Ask(Request({1, 0xF8})), 0);
    ASSERT_TRUE(reply.m_bOk);
    EXPECT_EQ(reply.m_ucSections, 0x08);
}

TEST_F(QueryProtocolTest, NoPlayersIsOneZeroByte)
{
    // With no player records, the reply has a zero count and no mask byte, even though mask 0x03
    // was asked for.
    m_Handler.GetInfo().m_uiPlayerRecords = 0;
    EXPECT_EQ(Ask(Request({1, 0x02, 0x03})), (Bytes{0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 0x81, 2, 0x02, 0}));
}

TEST_F(QueryProtocolTest, LongNameIsCutTo254Bytes)
{
    std::string name(300, 'n');
    CQueryInfo::SetText(m_Handler.GetInfo().m_szServerName, name);
    Bytes reply = Ask(Request({1, 0x01, 0x04}));
    // The 11 bytes before the text are the seven header bytes plus the reply, game, sections and
    // info-mask bytes. The text is cut to 254 bytes, so its length byte is 255.
    ASSERT_EQ(reply.size(), 11u + 1u + 255u);
    EXPECT_EQ(reply[11], 255);
    EXPECT_EQ(std::string(reply.begin() + 12, reply.end() - 1), std::string(254, 'n'));
    EXPECT_EQ(reply.back(), 0);
}

TEST_F(QueryProtocolTest, FullListsAreCutToTheCapWithMatchingCounts)
{
    // Long texts plus 256 players and 256 rules make a full reply exceed MAX_REPLY_SIZE, so each
    // list must be cut while its count still matches the records written.
    CQueryInfo& info = m_Handler.GetInfo();
    for (const auto& field : {&info.m_szTitle, &info.m_szServerName, &info.m_szGameMode, &info.m_szWebsite})
        CQueryInfo::SetText(*field, std::string(300, 'w'));
    info.m_uiPlayerRecords = 256;
    for (size_t i = 0; i < 256; ++i) {
        info.m_Players[i].m_ucSlot = static_cast<uint8_t>(i);
        CQueryInfo::SetText(info.m_Players[i].m_szName, std::string(20 + i % 50, 'p'));
    }
    info.m_uiRuleRecords = 256;
    for (size_t i = 0; i < 256; ++i) {
        CQueryInfo::SetText(info.m_Rules[i].m_szKey, "k" + std::to_string(i));
        CQueryInfo::SetText(info.m_Rules[i].m_szValue, std::string(200, 'v'));
    }
    // Each request is paired with the player mask its reply should echo, which Decode checks.
    const struct
    {
        Bytes m_Request;
        uint8_t m_ucPlayerMask;
    } requests[] = {
        {Request({1, 0x0F, 0xFF, 0, 0x03}), 0x03},
        {Request({1, 0x0A, 0x03}), 0x03},
        {Request({1, 0x08}), 0},
        {Request({1, 0x02, 0x01}), 0x01},
    };
    for (const auto& r : requests) {
        Bytes reply = Ask(r.m_Request);
        EXPECT_LE(reply.size(), CBrisbelGameProtocolHandler::MAX_REPLY_SIZE);
        tDecoded decoded = Decode(reply, r.m_ucPlayerMask);
        ASSERT_TRUE(decoded.m_bOk) << "the counts do not match the records";
        if (decoded.m_iPlayerCount >= 0) {
            EXPECT_EQ(decoded.m_iPlayerCount, static_cast<int>(decoded.m_Players.size()));
        }
    }
    // Slot numbers alone fit 255 records (the count never wraps to 0).
    EXPECT_EQ(Decode(Ask(Request({1, 0x02, 0x01})), 0x01).m_iPlayerCount, 255);
}

TEST_F(QueryProtocolTest, AnswersPerAddressAreRateLimited)
{
    // With these limits one address gets a burst of 8 answers, and tokens return at the first
    // limit's rate.
    m_Handler.GetRateLimiter().SetLimits(4, 8, 1000);
    int iAnswered = 0;
    for (int i = 0; i < 100; ++i)
        iAnswered += Ask(Request({2}), nullptr, 0x0A000001).empty() ? 0 : 1;
    EXPECT_EQ(iAnswered, 8);
    // Another address is not held back by the first.
    EXPECT_FALSE(Ask(Request({2}), nullptr, 0x0A000002).empty());
    // Tokens come back with time: 4 per second.
    g_ullNow += 1000;
    iAnswered = 0;
    for (int i = 0; i < 100; ++i)
        iAnswered += Ask(Request({2}), nullptr, 0x0A000001).empty() ? 0 : 1;
    EXPECT_EQ(iAnswered, 4);
}

TEST(QueryRateLimiter, SpoofedSourcesShareTheTotalAndTheTableStaysBounded)
{
    // The clock never moves, so no tokens return. 10000 distinct sources each fit within their own
    // limits, yet together they get only the third limit of 100. The tracked table stays within
    // MAX_TRACKED.
    g_ullNow = 5000;
    CQueryRateLimiter limiter(&FakeClock);
    limiter.SetLimits(4, 8, 100);
    int iAllowed = 0;
    for (uint32_t i = 0; i < 10000; ++i)
        iAllowed += limiter.Allow(i) ? 1 : 0;
    EXPECT_EQ(iAllowed, 100);
    EXPECT_LE(limiter.GetTrackedCount(), CQueryRateLimiter::MAX_TRACKED);
}
