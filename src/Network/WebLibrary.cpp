/*
 * Sets up libwebsockets for the rest of the program. Library logging is cut down to error lines,
 * and those pass through a per-minute limiter. Each web context is built with one explicitly
 * created vhost named "default", and GetWebContextPort later looks that vhost up by name to read
 * its listening port.
 */
#include <Network/WebLibrary.h>

#include <libwebsockets.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace Torvane3D
{
    // Remote peers can provoke the library's error lines (oversized headers, bad frames):
    // a few per minute reach standard error, the rest are dropped.
    static void EmitLibraryLine(int, const char* szLine)
    {
        static constexpr uint64_t WINDOW_SECONDS = 60;
        static constexpr uint32_t LINES_PER_WINDOW = 10;
        static std::atomic<uint64_t> s_ullWindow{0};
        static std::atomic<uint32_t> s_uiLines{0};
        uint64_t ullNow = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now().time_since_epoch()).count()) / WINDOW_SECONDS;
        // The window index is whole seconds divided by 60. When it moves on, the count restarts,
        // so at most ten lines get through per 60-second window.
        if (s_ullWindow.exchange(ullNow) != ullNow)
            s_uiLines = 0;
        if (s_uiLines++ < LINES_PER_WINDOW)
            fputs(szLine, stderr);
    }

    void QuietWebLibraryLog()
    {
        static std::once_flag s_Once;
        // Any number of calls may be made, but only the first one installs the level and the hook.
        std::call_once(s_Once, [] { lws_set_log_level(LLL_ERR, &EmitLibraryLine); });
    }

    lws_context* CreateWebContext(lws_context_creation_info& info)
    {
        // With explicit vhosts the context makes no vhost of its own, so one is created from the
        // same info. If that fails, the context is destroyed and null is returned.
        info.options |= LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
        info.vhost_name = "default";
        lws_context* pContext = lws_create_context(&info);
        if (pContext && !lws_create_vhost(pContext, &info)) {
            lws_context_destroy(pContext);
            pContext = nullptr;
        }
        return pContext;
    }

    uint16_t GetWebContextPort(lws_context* pContext)
    {
        lws_vhost* pVhost = pContext ? lws_get_vhost_by_name(pContext, "default") : nullptr;
        int iPort = pVhost ? lws_get_vhost_listen_port(pVhost) : 0;
        // Zero covers no context, no "default" vhost, or a port outside 1..65535.
        return iPort > 0 && iPort <= 65535 ? static_cast<uint16_t>(iPort) : 0;
    }
}
