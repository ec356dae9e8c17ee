// libFuzzer target: what remote peers send to the web and query services. The first byte
// picks the parser; the rest is its input. Query replies must stay within the cap, and
// every parser must return without touching memory it does not own.
#include "QueryProtocol.h"

#include <Network/HttpFiles.h>
#include <Network/WebConnection.h>

#include <cstdlib>
#include <string>
#include <string_view>

using namespace Torvane3D;

namespace
{
    // Handler built once on first use and kept for the whole run, filled so replies reach their
    // largest size.
    CBrisbelGameProtocolHandler& Handler()
    {
        // Static, so it lives as long as the handler, which holds it and is never deleted.
        static CLockable s_Lock;
        static CBrisbelGameProtocolHandler* s_pHandler = [] {
            auto* pHandler = new CBrisbelGameProtocolHandler(s_Lock);
            CQueryInfo& info = pHandler->GetInfo();
            // A 300-character name, plus every player and rule record set (names cycling from 0 to
            // 39 characters, rule values growing with the index), pushes replies toward the cap.
            CQueryInfo::SetText(info.m_szServerName, std::string(300, 's'));
            info.m_uiPlayerRecords = CQueryInfo::MAX_RECORDS;
            for (size_t i = 0; i < CQueryInfo::MAX_RECORDS; ++i)
                CQueryInfo::SetText(info.m_Players[i].m_szName, std::string(i % 40, 'p'));
            info.m_uiRuleRecords = CQueryInfo::MAX_RECORDS;
            for (size_t i = 0; i < CQueryInfo::MAX_RECORDS; ++i)
                CQueryInfo::SetText(info.m_Rules[i].m_szValue, std::string(i, 'v'));
            return pHandler;
        }();
        return *s_pHandler;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* pInput = pData + 1;
    size_t length = size - 1;
    std::string_view text(reinterpret_cast<const char*>(pInput), length);
    // pData[0] % 5 picks one of five parsers; the values 4, 9, 14 and so on reach default.
    switch (pData[0] % 5) {
    case 0: {
        // The buffer is exactly the cap; a reported length above it aborts the run.
        uint8_t reply[CBrisbelGameProtocolHandler::MAX_REPLY_SIZE];
        if (Handler().BuildReply(pInput, length, reply) > sizeof(reply))
            abort();
        break;
    }
    case 1: {
        uint32_t uiId;
        CWebConnection::DecodeMessage(pInput, length, uiId);
        break;
    }
    case 2: {
        uint64_t first = 0, last = 0;
        // A file size from the first input byte, e.g. 3 gives 3000, and empty input gives 0; a
        // partial range must satisfy first <= last < size.
        uint64_t ullSize = length ? pInput[0] * 1000ull : 0;
        if (ParseRange(text, ullSize, first, last) == RANGE_PARTIAL && (first > last || last >= ullSize))
            abort();
        break;
    }
    case 3: {
        std::string decoded;
        // The path check only sees text that decoded.
        if (PercentDecode(text, decoded))
            IsSafeRequestPath(decoded);
        break;
    }
    default: {
        time_t time;
        // The results are ignored; these calls only need to return.
        ParseHttpDate(text, time);
        AcceptsGzip(text);
        GetMimeType(text);
        break;
    }
    }
    return 0;
}
