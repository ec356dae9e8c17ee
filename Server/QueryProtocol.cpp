/*
 * Answers UDP server queries. ReceiveDatagram claims datagrams starting with two 0xFF bytes,
 * BuildReply checks the header and parses which sections are asked for, and WriteInformation fills
 * them from the shared CQueryInfo under the caller's lock, cutting lists so the reply stays within
 * MAX_REPLY_SIZE. A token-bucket limiter, per source address and in total, guarded by its own
 * mutex, then decides whether the reply is sent.
 */
#include "QueryProtocol.h"

#include <Network/NetServer.h>
#include <Network/Packet.h>

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace Torvane3D;

static constexpr uint8_t QUERY_MAGIC[4] = {'Q', 'G', 'P', 0};
static constexpr uint8_t QUERY_VERSION = 1;
static constexpr uint8_t REQUEST_INFORMATION = 1;
static constexpr uint8_t REPLY_INFORMATION = 0x81;
static constexpr uint8_t REPLY_HEADER_ONLY = 0x80;
static constexpr uint8_t SECTION_INFO = 0x01;
static constexpr uint8_t SECTION_PLAYERS = 0x02;
static constexpr uint8_t SECTION_RESERVED = 0x04;
static constexpr uint8_t SECTION_RULES = 0x08;
static constexpr uint8_t PLAYER_MASK_EXTRA = 0x40;
static constexpr size_t MAX_QUERY_TEXT = 254;

static uint64_t SteadyMilliseconds()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void CQueryInfo::SetText(char (&field)[TEXT_SIZE], std::string_view text)
{
    // At most TEXT_SIZE - 1 bytes are copied, always followed by a terminator.
    size_t length = text.size() < TEXT_SIZE - 1 ? text.size() : TEXT_SIZE - 1;
    memcpy(field, text.data(), length);
    field[length] = '\0';
}

// A null clock selects the steady millisecond clock; another can be supplied to control time.
CQueryRateLimiter::CQueryRateLimiter(ClockFunction pClock) : m_pClock(pClock ? pClock : &SteadyMilliseconds) {}

void CQueryRateLimiter::SetLimits(uint32_t uiPerSecond, uint32_t uiBurst, uint32_t uiTotalPerSecond)
{
    m_dPerSecond = uiPerSecond;
    m_dBurst = uiBurst;
    m_dTotalPerSecond = uiTotalPerSecond;
}

// Refills by elapsed milliseconds times the per-second rate, caps at the burst, then spends one
// whole token if present: at 2 per second, 250 ms adds 0.5. A clock that went back adds nothing.
bool CQueryRateLimiter::Take(tBucket& bucket, double dRate, double dBurst, uint64_t ullNow)
{
    uint64_t ullElapsed = ullNow >= bucket.m_ullLast ? ullNow - bucket.m_ullLast : 0;
    bucket.m_dTokens += static_cast<double>(ullElapsed) * dRate / 1000.0;
    if (bucket.m_dTokens > dBurst)
        bucket.m_dTokens = dBurst;
    bucket.m_ullLast = ullNow;
    if (bucket.m_dTokens < 1.0)
        return false;
    bucket.m_dTokens -= 1.0;
    return true;
}

// Drops addresses whose bucket would be full by now; new buckets start full, so forgetting them
// changes no later answer.
void CQueryRateLimiter::Sweep(uint64_t ullNow)
{
    for (auto it = m_Buckets.begin(); it != m_Buckets.end();) {
        double dRefilled = it->second.m_dTokens +
                           static_cast<double>(ullNow - it->second.m_ullLast) * m_dPerSecond / 1000.0;
        if (dRefilled >= m_dBurst)
            it = m_Buckets.erase(it);
        else
            ++it;
    }
}

bool CQueryRateLimiter::Allow(uint32_t uiAddress)
{
    uint64_t ullNow = m_pClock();
    if (!m_bTotalStarted) {
        // The total bucket starts full on the first call, its burst equal to its rate per second.
        m_Total.m_dTokens = m_dTotalPerSecond;
        m_Total.m_ullLast = ullNow;
        m_bTotalStarted = true;
    }
    auto it = m_Buckets.find(uiAddress);
    if (it == m_Buckets.end()) {
        if (m_Buckets.size() >= MAX_TRACKED)
            Sweep(ullNow);
        // Still full: these addresses are all busy; a new one waits its turn.
        if (m_Buckets.size() >= MAX_TRACKED)
            return false;
        it = m_Buckets.emplace(uiAddress, tBucket{m_dBurst, ullNow}).first;
    }
    // The per-address token is taken first; a request the total bucket refuses has still spent it.
    if (!Take(it->second, m_dPerSecond, m_dBurst, ullNow))
        return false;
    return Take(m_Total, m_dTotalPerSecond, m_dTotalPerSecond, ullNow);
}

// Writes into the reply buffer without passing the cap.
namespace
{
    struct tReplyWriter
    {
        uint8_t* m_pData;
        size_t m_uiSize = 0;

        void Byte(uint8_t ucValue) { m_pData[m_uiSize++] = ucValue; }
        void Text(const char* szText)
        {
            size_t length = strnlen(szText, CQueryInfo::TEXT_SIZE);
            if (length > MAX_QUERY_TEXT)
                length = MAX_QUERY_TEXT;
            // A length byte counting the text and its terminator, the text, then a zero: "Bob"
            // gives 4, three letters, 0.
            Byte(static_cast<uint8_t>(length + 1));
            memcpy(m_pData + m_uiSize, szText, length);
            m_uiSize += length;
            Byte(0);
        }
        // Matches what Text writes: "Bob" takes 5 bytes.
        static size_t TextSize(const char* szText)
        {
            size_t length = strnlen(szText, CQueryInfo::TEXT_SIZE);
            return (length > MAX_QUERY_TEXT ? MAX_QUERY_TEXT : length) + 2;
        }
    };
}

CBrisbelGameProtocolHandler::CBrisbelGameProtocolHandler(CLockable& lock, CQueryRateLimiter::ClockFunction pClock)
    : m_Lock(lock), m_pInfo(std::make_unique<CQueryInfo>()), m_Limiter(pClock)
{
}

size_t CBrisbelGameProtocolHandler::WriteInformation(uint8_t ucSections, uint8_t ucInfoMask, uint8_t ucPlayerMask,
    uint8_t* pReply)
{
    const CQueryInfo& info = *m_pInfo;
    tReplyWriter writer{pReply};
    writer.m_uiSize = HEADER_SIZE;
    writer.Byte(info.m_ucGame);
    writer.Byte(ucSections);

    // At most 4 texts of 256 bytes and 3 bytes: always fits under the cap.
    if (ucSections & SECTION_INFO) {
        // Only the seven low bits select fields, echoed in the mask byte and written in bit order.
        uint8_t ucMask = ucInfoMask & 0x7F;
        writer.Byte(ucMask);
        if (ucMask & 0x01)
            writer.Text(info.m_szTitle);
        if (ucMask & 0x02)
            writer.Byte(info.m_bPassworded ? 5 : 4);
        if (ucMask & 0x04)
            writer.Text(info.m_szServerName);
        if (ucMask & 0x08)
            writer.Text(info.m_szGameMode);
        if (ucMask & 0x10)
            writer.Text(info.m_szWebsite);
        if (ucMask & 0x20)
            writer.Byte(info.m_ucPlayerCount);
        if (ucMask & 0x40)
            writer.Byte(info.m_ucMaxPlayers);
    }
    if (ucSections & SECTION_RESERVED)
        writer.Byte(0);

    // Lists are cut to what fits; the count always equals the records written.
    if (ucSections & SECTION_PLAYERS) {
        uint8_t ucMask = ucPlayerMask & 0x03;
        // Room for records after reserving the count byte, the mask byte and, when rules follow,
        // the rule count byte.
        size_t budget = MAX_REPLY_SIZE - writer.m_uiSize - 2 - ((ucSections & SECTION_RULES) ? 1 : 0);
        size_t count = 0;
        size_t used = 0;
        // At most 255 records, since the count is one byte.
        size_t available = info.m_uiPlayerRecords < 255 ? info.m_uiPlayerRecords : 255;
        while (count < available) {
            size_t record = ((ucMask & 0x01) ? 1 : 0) +
                            ((ucMask & 0x02) ? tReplyWriter::TextSize(info.m_Players[count].m_szName) : 0);
            if (used + record > budget)
                break;
            used += record;
            ++count;
        }
        writer.Byte(static_cast<uint8_t>(count));
        // The mask byte appears only when a record follows.
        if (count) {
            writer.Byte(ucMask);
            for (size_t i = 0; i < count; ++i) {
                if (ucMask & 0x01)
                    writer.Byte(info.m_Players[i].m_ucSlot);
                if (ucMask & 0x02)
                    writer.Text(info.m_Players[i].m_szName);
            }
        }
    }
    if (ucSections & SECTION_RULES) {
        // Rules get what the player list left, minus their count byte; each rule is written whole,
        // key with value.
        size_t budget = MAX_REPLY_SIZE - writer.m_uiSize - 1;
        size_t count = 0;
        size_t used = 0;
        size_t available = info.m_uiRuleRecords < 255 ? info.m_uiRuleRecords : 255;
        while (count < available) {
            size_t record = tReplyWriter::TextSize(info.m_Rules[count].m_szKey) +
                            tReplyWriter::TextSize(info.m_Rules[count].m_szValue);
            if (used + record > budget)
                break;
            used += record;
            ++count;
        }
        writer.Byte(static_cast<uint8_t>(count));
        for (size_t i = 0; i < count; ++i) {
            writer.Text(info.m_Rules[i].m_szKey);
            writer.Text(info.m_Rules[i].m_szValue);
        }
    }
    return writer.m_uiSize;
}

size_t CBrisbelGameProtocolHandler::BuildReply(const uint8_t* pRequest, size_t length, uint8_t* pReply)
{
    // Bytes 2 to 5 must be the magic and byte 6 the version; otherwise no reply.
    if (length < HEADER_SIZE || memcmp(pRequest + 2, QUERY_MAGIC, 4) != 0 || pRequest[6] != QUERY_VERSION)
        return 0;
    // The reply repeats the request's first seven bytes; byte 7 names the reply type.
    memcpy(pReply, pRequest, 7);
    if (pRequest[7] != REQUEST_INFORMATION) {
        pReply[7] = REPLY_HEADER_ONLY;
        return HEADER_SIZE;
    }
    pReply[7] = REPLY_INFORMATION;
    size_t position = HEADER_SIZE;
    if (position >= length)
        return 0;
    // Section bytes come in fixed order: info mask, a skipped reserved byte, then the player mask
    // and, with its 0x40 bit, one more skipped byte; rules take none. A request ending early gets
    // no reply.
    uint8_t ucSections = pRequest[position++];
    uint8_t ucInfoMask = 0, ucPlayerMask = 0;
    if (ucSections & SECTION_INFO) {
        if (position >= length)
            return 0;
        ucInfoMask = pRequest[position++];
    }
    if (ucSections & SECTION_RESERVED) {
        if (position >= length)
            return 0;
        ++position;
    }
    if (ucSections & SECTION_PLAYERS) {
        if (position >= length)
            return 0;
        ucPlayerMask = pRequest[position++];
        if (ucPlayerMask & PLAYER_MASK_EXTRA) {
            if (position >= length)
                return 0;
            ++position;
        }
    }
    CScopedLock lock(m_Lock);
    // Only the four low section bits are echoed.
    return WriteInformation(ucSections & 0x0F, ucInfoMask, ucPlayerMask, pReply);
}

bool CBrisbelGameProtocolHandler::ReceiveDatagram(INetSocket* pSocket, uint32_t uiSourceAddress)
{
    size_t length = 0;
    const uint8_t* pData = pSocket->GetData(length);
    // Every claimed datagram returns true, answered or not.
    if (!pData || length < 2 || pData[0] != 0xFF || pData[1] != 0xFF)
        return false;
    uint8_t reply[MAX_REPLY_SIZE];
    size_t size = BuildReply(pData, length, reply);
    // Malformed requests are dropped before the limiter, so they spend no tokens.
    if (size == 0)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_LimiterMutex);
        if (!m_Limiter.Allow(uiSourceAddress))
            return true;
    }
    // The socket sends a packet's whole buffer; the packet header is overwritten by the
    // reply (never shorter than it), so the datagram is exactly the reply.
    Packet packet(0);
    packet.Seek(0, SEEK_SET);
    packet.Write(reply, size);
    pSocket->Send(&packet);
    return true;
}
