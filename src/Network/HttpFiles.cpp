/*
 * Serves files from a directory tree over HTTP. IsSafeRequestPath screens a request path segment
 * by segment, and ResolveHttpPath joins it to a canonical root and resolves it through realpath,
 * so symlinks that lead outside the root are refused. Around that sit the pieces a response needs:
 * percent-decoding, a MIME type from the extension, a single byte range from a Range header, dates
 * in one HTTP form both written and read, gzip acceptance from Accept-Encoding, and a
 * precompressed .gz sibling built on disk. The functions share no state.
 */
#include <Network/HttpFiles.h>

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Torvane3D
{
    // Maps one ASCII hex digit of either case to 0–15, and anything else to -1 so the caller can
    // reject it.
    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Copies text into decoded, turning each %XY into the byte 0xXY, so "a%2Fb" becomes "a/b". It
    // fails on a '%' that lacks two hex digits after it, and on %00, so the result never holds a
    // NUL byte. On failure, decoded holds only the part decoded so far.
    bool PercentDecode(std::string_view text, std::string& decoded)
    {
        decoded.clear();
        decoded.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                decoded.push_back(text[i]);
                continue;
            }
            // Two more characters are needed: for "a%4" (size 3) at i = 1, i + 2 = 3 is not below
            // 3, so it fails.
            if (i + 2 >= text.size())
                return false;
            int iHigh = HexValue(text[i + 1]);
            int iLow = HexValue(text[i + 2]);
            if (iHigh < 0 || iLow < 0 || (iHigh == 0 && iLow == 0))
                return false;
            decoded.push_back(static_cast<char>(iHigh * 16 + iLow));
            i += 2;
        }
        return true;
    }

    // Accepts only an absolute path whose slash-separated segments are neither "." nor "..",
    // contain no backslash or control byte (below 0x20, or 0x7F), and are not empty, except for a
    // final one after a trailing slash. "/" and "/img/" pass, while "//x", "/a/../b" and "/a\b"
    // fail.
    bool IsSafeRequestPath(std::string_view path)
    {
        if (path.empty() || path[0] != '/')
            return false;
        size_t start = 1;
        // Runs while start is at most the size, so the segment after a trailing slash, which
        // starts at the size, is still examined; start = size + 1 ends the loop.
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string_view::npos)
                end = path.size();
            std::string_view part = path.substr(start, end - start);
            // A trailing slash names a folder; an empty part anywhere else is a doubled slash.
            if (part.empty() && end != path.size())
                return false;
            if (part == "." || part == "..")
                return false;
            for (char c : part) {
                if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    return false;
            }
            start = end + 1;
        }
        return true;
    }

    // Joins the screened path onto canonicalRoot and lets realpath resolve symlinks, then accepts
    // the result only if it is the root itself or lies under it. Directories are reported rather
    // than resolved, and anything that is neither a directory nor a regular file is refused.
    // resolved is written only for HTTP_PATH_FILE. canonicalRoot is compared byte for byte with
    // realpath output, so it must already be canonical.
    eHttpPathResult ResolveHttpPath(const std::string& canonicalRoot, std::string_view path, std::string& resolved)
    {
        if (!IsSafeRequestPath(path))
            return HTTP_PATH_REFUSED;
        std::string candidate = canonicalRoot;
        candidate.append(path);
        char szReal[PATH_MAX];
        if (!realpath(candidate.c_str(), szReal))
            return errno == EACCES ? HTTP_PATH_REFUSED : HTTP_PATH_NOT_FOUND;
        std::string real(szReal);
        // The prefix must end at a separator: with root "/srv/www", "/srv/www/a" is inside but
        // "/srv/wwwx/a" is not, since the byte after the prefix is 'x'. A root of "/" is itself
        // the separator, so every absolute path lies under it.
        bool bInside = real == canonicalRoot ||
                       (real.size() > canonicalRoot.size() && real.compare(0, canonicalRoot.size(), canonicalRoot) == 0 &&
                           (real[canonicalRoot.size()] == '/' || canonicalRoot == "/"));
        if (!bInside)
            return HTTP_PATH_REFUSED;
        struct stat info;
        if (stat(real.c_str(), &info) != 0)
            return HTTP_PATH_NOT_FOUND;
        if (S_ISDIR(info.st_mode))
            return HTTP_PATH_DIRECTORY;
        if (!S_ISREG(info.st_mode))
            return HTTP_PATH_REFUSED;
        resolved = std::move(real);
        return HTTP_PATH_FILE;
    }

    // Looks up the text after the last dot, case-insensitively, and falls back to text/plain when
    // nothing matches. A dot counts only if it comes after the last slash: "/a.d/readme" gives
    // text/plain, "/x/Photo.JPG" gives image/jpeg and "pack.tar.gz" gives application/gzip. A
    // trailing dot leaves an empty extension, which matches no entry.
    const char* GetMimeType(std::string_view path)
    {
        static const struct
        {
            const char* m_szExtension;
            const char* m_szType;
        } s_Types[] = {
            {"html", "text/html"}, {"htm", "text/html"}, {"shtml", "text/html"}, {"css", "text/css"},
            {"js", "application/javascript"}, {"mjs", "application/javascript"}, {"json", "application/json"},
            {"xml", "text/xml"}, {"txt", "text/plain"}, {"csv", "text/csv"}, {"ico", "image/x-icon"},
            {"gif", "image/gif"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},
            {"bmp", "image/bmp"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"}, {"tga", "image/x-tga"},
            {"wav", "audio/wav"}, {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"}, {"oga", "audio/ogg"},
            {"flac", "audio/flac"}, {"mp4", "video/mp4"}, {"webm", "video/webm"}, {"avi", "video/x-msvideo"},
            {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
            {"pdf", "application/pdf"}, {"zip", "application/zip"}, {"tar", "application/x-tar"},
            {"gz", "application/gzip"}, {"tgz", "application/gzip"}, {"7z", "application/x-7z-compressed"},
            {"rar", "application/x-rar-compressed"}, {"exe", "application/octet-stream"},
            {"bin", "application/octet-stream"}, {"wasm", "application/wasm"},
        };
        size_t slash = path.rfind('/');
        size_t dot = path.rfind('.');
        if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
            return "text/plain";
        std::string_view extension = path.substr(dot + 1);
        for (const auto& type : s_Types) {
            // Lengths are compared first because strncasecmp over three bytes would let "htm"
            // match the entry "html", and "woff" match "woff2".
            if (extension.size() == strlen(type.m_szExtension) &&
                strncasecmp(extension.data(), type.m_szExtension, extension.size()) == 0)
                return type.m_szType;
        }
        return "text/plain";
    }

    // Digits only, no sign, no overflow.
    static bool ParseNumber(std::string_view text, uint64_t& value)
    {
        // Nineteen nines is below 2^64 − 1 (about 1.8 × 10^19), so the value cannot wrap, whereas
        // twenty digits could.
        if (text.empty() || text.size() > 19)
            return false;
        value = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
    }

    // Strips only spaces and tabs from both ends, by narrowing the view.
    static std::string_view Trim(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

    // Reads a single "bytes=" range against a resource of ullSize bytes; on RANGE_PARTIAL it sets
    // inclusive bounds clamped to the resource. Input it cannot use yields RANGE_NONE: another
    // unit, several ranges, no dash, non-digits, or a last byte before the first. A start at or
    // past the end, or a zero suffix, yields RANGE_UNSATISFIABLE. With ullSize 1000,
    // "bytes=900-1999" gives 900..999, "bytes=-300" gives 700..999 and "bytes=1000-" is
    // unsatisfiable.
    eRangeResult ParseRange(std::string_view header, uint64_t ullSize, uint64_t& ullFirst, uint64_t& ullLast)
    {
        header = Trim(header);
        if (header.size() < 6 || strncasecmp(header.data(), "bytes=", 6) != 0)
            return RANGE_NONE;
        std::string_view range = Trim(header.substr(6));
        if (range.find(',') != std::string_view::npos)
            return RANGE_NONE;
        size_t dash = range.find('-');
        if (dash == std::string_view::npos)
            return RANGE_NONE;
        std::string_view left = Trim(range.substr(0, dash));
        std::string_view right = Trim(range.substr(dash + 1));
        uint64_t a = 0, b = 0;
        if (left.empty()) {
            // A suffix: the last b bytes.
            if (!ParseNumber(right, b))
                return RANGE_NONE;
            if (b == 0 || ullSize == 0)
                return RANGE_UNSATISFIABLE;
            // A suffix longer than the resource covers all of it: "-5000" on 1000 bytes gives
            // 0..999.
            ullFirst = b >= ullSize ? 0 : ullSize - b;
            ullLast = ullSize - 1;
            return RANGE_PARTIAL;
        }
        if (!ParseNumber(left, a))
            return RANGE_NONE;
        // An open end such as "500-" runs to the last byte, because UINT64_MAX is clamped to
        // ullSize - 1 below.
        if (right.empty())
            b = UINT64_MAX;
        else if (!ParseNumber(right, b) || b < a)
            return RANGE_NONE;
        if (a >= ullSize)
            return RANGE_UNSATISFIABLE;
        ullFirst = a;
        ullLast = b >= ullSize ? ullSize - 1 : b;
        return RANGE_PARTIAL;
    }

    // Renders the time in UTC in the fixed GMT form that ParseHttpDate reads back; the result is
    // well under the 64-byte buffer.
    std::string FormatHttpDate(time_t time)
    {
        struct tm parts;
        gmtime_r(&time, &parts);
        char szText[64];
        strftime(szText, sizeof(szText), "%a, %d %b %Y %H:%M:%S GMT", &parts);
        return szText;
    }

    // Accepts only that same format, after trimming spaces and tabs. strptime must consume every
    // character, so trailing text or any other date form fails. The text is copied because
    // strptime needs a NUL-terminated string. timegm reads the fields as UTC, and a result of -1
    // is treated as failure.
    bool ParseHttpDate(std::string_view text, time_t& time)
    {
        std::string copy(Trim(text));
        struct tm parts;
        memset(&parts, 0, sizeof(parts));
        const char* pEnd = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
        if (!pEnd || *pEnd)
            return false;
        time = timegm(&parts);
        return time != static_cast<time_t>(-1);
    }

    // Walks the comma-separated list in order and lets the first entry named gzip (any case) or
    // "*" decide. That entry wins unless it carries a q value that is not positive. "br,
    // gzip;q=0.5" accepts, "gzip;q=0, *" refuses because gzip comes first, and a list with neither
    // name refuses.
    bool AcceptsGzip(std::string_view acceptEncoding)
    {
        while (!acceptEncoding.empty()) {
            size_t comma = acceptEncoding.find(',');
            std::string_view item = acceptEncoding.substr(0, comma);
            acceptEncoding = comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
            size_t semicolon = item.find(';');
            std::string_view name = Trim(item.substr(0, semicolon));
            bool bZero = false;
            if (semicolon != std::string_view::npos) {
                std::string_view parameter = Trim(item.substr(semicolon + 1));
                // Only a q parameter right after the first semicolon is examined; strtod gives 0
                // for text it cannot read, which counts as a refusal.
                if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
                    std::string value(Trim(parameter.substr(2)));
                    bZero = strtod(value.c_str(), nullptr) <= 0.0;
                }
            }
            if ((name.size() == 4 && strncasecmp(name.data(), "gzip", 4) == 0) || name == "*")
                return !bZero;
        }
        return false;
    }

    // Writes a gzip copy of the file at path + ".gz", streaming through 64 KiB buffers at level 9
    // into a ".tmp" file that is renamed into place only on success. If the compressed output is
    // not smaller than the original, the temporary file and any older .gz are removed and the call
    // still returns true. An empty file always ends that way, since zero is not below size 0. Any
    // open, read, deflate, write or close failure removes the temporary file and returns false.
    bool MakeCompressedCopy(const std::string& path)
    {
        std::string target = path + ".gz";
        int iIn = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (iIn < 0)
            return false;
        struct stat info;
        if (fstat(iIn, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(iIn);
            return false;
        }
        std::string temporary = target + ".tmp";
        int iOut = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (iOut < 0) {
            close(iIn);
            return false;
        }
        z_stream stream;
        memset(&stream, 0, sizeof(stream));
        // Window bits 15 + 16: a gzip wrapper, which is what Content-Encoding: gzip means.
        bool bOk = deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        std::vector<unsigned char> input(64 * 1024), output(64 * 1024);
        uint64_t ullWritten = 0;
        int iFlush = Z_NO_FLUSH;
        while (bOk && iFlush != Z_FINISH) {
            ssize_t iRead = read(iIn, input.data(), input.size());
            if (iRead < 0) {
                bOk = false;
                break;
            }
            // A read of 0 bytes marks the end of input and switches to Z_FINISH, which also ends
            // the outer loop after this pass.
            iFlush = iRead == 0 ? Z_FINISH : Z_NO_FLUSH;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(iRead);
            // Drains deflate until it leaves room in the output buffer, because a full buffer
            // means more output may still be pending.
            do {
                stream.next_out = output.data();
                stream.avail_out = static_cast<uInt>(output.size());
                if (deflate(&stream, iFlush) == Z_STREAM_ERROR) {
                    bOk = false;
                    break;
                }
                size_t have = output.size() - stream.avail_out;
                if (have && write(iOut, output.data(), have) != static_cast<ssize_t>(have)) {
                    bOk = false;
                    break;
                }
                ullWritten += have;
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        close(iIn);
        if (close(iOut) != 0)
            bOk = false;
        if (!bOk || ullWritten >= static_cast<uint64_t>(info.st_size)) {
            unlink(temporary.c_str());
            if (bOk)
                unlink(target.c_str());
            return bOk;
        }
        // Readers see the old copy or the new one, never half of one.
        if (rename(temporary.c_str(), target.c_str()) != 0) {
            unlink(temporary.c_str());
            return false;
        }
        return true;
    }
}
