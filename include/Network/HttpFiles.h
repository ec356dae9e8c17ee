// What the static file server decides before touching the network: where a request path
// leads inside the document root, its MIME type, ranges, dates and compressed copies.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace Torvane3D
{
    enum eHttpPathResult
    {
        HTTP_PATH_FILE,      // a regular file inside the root
        HTTP_PATH_REFUSED,   // traversal, odd components, or a link leading out of the root
        HTTP_PATH_NOT_FOUND, // nothing there
        HTTP_PATH_DIRECTORY, // a folder: never listed
    };

    // Decodes %XX escapes; false for a malformed escape or an encoded zero byte.
    bool PercentDecode(std::string_view text, std::string& decoded);
    // A decoded request path is acceptable when it begins with '/', and has no empty, "." or
    // ".." component, no backslash and no control character.
    bool IsSafeRequestPath(std::string_view path);
    // Maps a decoded request path into the canonical root (as realpath gives it). The result is
    // the real path, so a link inside the root that points out of it is refused.
    eHttpPathResult ResolveHttpPath(const std::string& canonicalRoot, std::string_view path, std::string& resolved);

    // By the file's extension, compared without regard to case; "text/plain" when unknown.
    const char* GetMimeType(std::string_view path);

    enum eRangeResult
    {
        RANGE_NONE,          // no usable single range: send the whole file
        RANGE_PARTIAL,       // send bytes [first, last]
        RANGE_UNSATISFIABLE, // 416
    };
    // One "bytes=" range of a file of the given size. Several ranges are answered whole.
    eRangeResult ParseRange(std::string_view header, uint64_t ullSize, uint64_t& ullFirst, uint64_t& ullLast);

    // RFC 7231 IMF-fixdate.
    std::string FormatHttpDate(time_t time);
    bool ParseHttpDate(std::string_view text, time_t& time);

    // True when the Accept-Encoding value names gzip (or "*") without q=0.
    bool AcceptsGzip(std::string_view acceptEncoding);

    // Writes "<path>.gz" beside the file, compressed once so the server never compresses
    // per request. A copy that would not be smaller is not kept (a stale one is removed).
    // False when the file cannot be read or the copy cannot be written.
    bool MakeCompressedCopy(const std::string& path);
}
