#include <Network/WebLibrary.h>

#include <libwebsockets.h>

#include <mutex>

namespace Torvane3D
{
    void QuietWebLibraryLog()
    {
        static std::once_flag s_Once;
        std::call_once(s_Once, [] { lws_set_log_level(LLL_ERR, nullptr); });
    }

    uint16_t GetWebContextPort(lws_context* pContext)
    {
        lws_vhost* pVhost = pContext ? lws_get_vhost_by_name(pContext, "default") : nullptr;
        int iPort = pVhost ? lws_get_vhost_listen_port(pVhost) : 0;
        return iPort > 0 && iPort <= 65535 ? static_cast<uint16_t>(iPort) : 0;
    }
}
