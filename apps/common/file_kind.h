// What kind of text a file holds, judged from its first 64 KB: its line ends and its encoding,
// and the text mode of the view engine that reads it.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "linepane.h"

namespace lp {

enum class LineEnds { CrLf, Lf };
enum class Encoding { Cp1252, Utf8 };

struct FileKind {
    LineEnds lineEnds = LineEnds::CrLf;
    Encoding encoding = Encoding::Cp1252;
};

// Whether bytes[0, n) are UTF-8 holding at least one non-ASCII character; a sequence cut by
// the end of the sample counts as whole.
inline bool LooksLikeUtf8(const unsigned char* bytes, size_t n) {
    bool nonAscii = false;
    for (size_t i = 0; i < n;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
        if (length == 0) return false;
        for (size_t k = 1; k < length; ++k)
            if (i + k < n && (bytes[i + k] & 0xC0) != 0x80) return false;
        nonAscii = true;
        i += length;
    }
    return nonAscii;
}

// CR LF when most line ends of the sample are CR LF, LF otherwise (LF alone, a mix, or no line
// end at all, which only the text mode reads); UTF-8 when the sample is valid UTF-8 with
// non-ASCII characters, 1252 otherwise.
inline FileKind DetectFileKind(const std::string& path) {
    FileKind kind;
    // Without blocking, and only from a regular file: a FIFO would wait for its writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kind;
    struct stat st;
    static unsigned char sample[64 * 1024];
    const ssize_t got =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::pread(fd, sample, sizeof sample, 0) : -1;
    ::close(fd);
    const size_t n = got > 0 ? size_t(got) : 0;
    size_t crlf = 0, lf = 0;
    for (size_t i = 0; i < n; ++i) {
        if (sample[i] != '\n') continue;
        (i > 0 && sample[i - 1] == '\r' ? crlf : lf) += 1;
    }
    kind.lineEnds = crlf > 0 && crlf >= lf ? LineEnds::CrLf : LineEnds::Lf;
    kind.encoding = LooksLikeUtf8(sample, n) ? Encoding::Utf8 : Encoding::Cp1252;
    return kind;
}

// The text mode for a kind: CR LF files read as the specified engine reads them (mode 0);
// LF files, and CR LF files that mode 0 refuses, in the text mode with long lines cut or
// wrapped and every byte a character.
inline uint16_t TextModeFor(LineEnds ends, bool wrap, bool specifiedRefused) {
    if (ends == LineEnds::CrLf && !specifiedRefused && !wrap) return 0;
    uint16_t mode = LP_TEXT_LONG_LINES | LP_TEXT_CONTROL;
    if (ends == LineEnds::Lf) mode |= LP_TEXT_LF;
    if (wrap) mode |= LP_TEXT_WRAP;
    return mode;
}

inline std::string Describe(const FileKind& kind) {
    return std::string(kind.lineEnds == LineEnds::Lf ? "LF" : "CR LF") + " \xC2\xB7 " +
           (kind.encoding == Encoding::Utf8 ? "UTF-8" : "1252");
}

} // namespace lp
