// Small pieces every libwebsockets user of the layer shares.
#pragma once

#include <cstdint>

struct lws_context;
struct lws_context_creation_info;

namespace Torvane3D
{
    // The library logs errors only (once per process).
    void QuietWebLibraryLog();
    // A context with its one vhost, "default", made from the same settings; null when either
    // fails (a port that cannot be bound). The vhost is made apart from the context because
    // the library leaves part of a context behind when the context's own creation fails.
    lws_context* CreateWebContext(lws_context_creation_info& info);
    // The port the context's first vhost listens on; 0 without one.
    uint16_t GetWebContextPort(lws_context* pContext);
}
