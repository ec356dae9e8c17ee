// Small pieces every libwebsockets user of the layer shares.
#pragma once

#include <cstdint>

struct lws_context;

namespace Torvane3D
{
    // The library logs errors only (once per process).
    void QuietWebLibraryLog();
    // The port the context's first vhost listens on; 0 without one.
    uint16_t GetWebContextPort(lws_context* pContext);
}
