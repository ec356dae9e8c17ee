// The listing address as written in serverlistingurl, and the Host header sent for it.
#include "ServerListing.h"

#include <gtest/gtest.h>

// Each case gives the text as written, whether it parses, and if so the host, port and Host header
// expected; for example, "listing.example:80" reads as port 80 and its header leaves the port out,
// as 80 is the default.
TEST(ServerListingAddress, HostAndPortAreReadOrRefused)
{
    struct tCase
    {
        const char* szText;
        bool bValid;
        const char* szHost;
        uint16_t usPort;
        const char* szHostHeader;
    };
    // The invalid cases cover empty text, ports 0 and 99999, ports with letters or a minus sign, a
    // host with a space and an unclosed bracket.
    const tCase cases[] = {
        {"listing.example", true, "listing.example", 80, "listing.example"},
        {"listing.example:8080", true, "listing.example", 8080, "listing.example:8080"},
        {"ws://127.0.0.1:22010/", true, "127.0.0.1", 22010, "127.0.0.1:22010"},
        {"listing.example:80", true, "listing.example", 80, "listing.example"},
        {"[::1]:9000", true, "::1", 9000, "[::1]:9000"},
        {"", false, "", 0, ""},
        {"host:0", false, "", 0, ""},
        {"host:99999", false, "", 0, ""},
        {"host:12ab", false, "", 0, ""},
        {"host:-1", false, "", 0, ""},
        {"bad host", false, "", 0, ""},
        {"[::1", false, "", 0, ""},
    };
    for (const tCase& c : cases) {
        std::string host;
        uint16_t usPort = 0;
        EXPECT_EQ(CMasterlistAnnouncer::ParseListingAddress(c.szText, host, usPort), c.bValid) << c.szText;
        // Host and port are checked only on success, since a refused address leaves them
        // unspecified.
        if (c.bValid) {
            EXPECT_EQ(host, c.szHost) << c.szText;
            EXPECT_EQ(usPort, c.usPort) << c.szText;
            // The header is rebuilt from the parsed parts, so "[::1]:9000" loses its brackets in
            // host but gets them back in the header.
            EXPECT_EQ(CMasterlistAnnouncer::HostHeader(host, usPort), c.szHostHeader) << c.szText;
        }
    }
}
