// What kind of text a file holds, judged from samples spread over it (its start, middle and
// end): its line ends and its encoding, and the text mode of the view engine that reads it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "held_bytes.h"
#include "linepane.h"
#include "w16_utf8.h"

namespace lp {

enum class LineEnds { CrLf, Lf };
enum class Encoding { Cp1252, Utf8 };

struct FileKind {
    LineEnds lineEnds = LineEnds::CrLf;
    Encoding encoding = Encoding::Cp1252;
    // No byte of the samples is above 0x7F: read as UTF-8, and named ASCII until a later read
    // finds more.
    bool ascii = false;
};

// What the bytes of a sample hold.
enum class SampleText { Ascii, Utf8, Other };

// Whether bytes[0, n) are ASCII, UTF-8 with non-ASCII characters, or neither. A sequence cut by
// either end of the sample counts as whole: samples start and end anywhere in a file.
inline SampleText JudgeSample(const unsigned char* bytes, size_t n) {
    bool nonAscii = false;
    size_t i = 0;
    // Continuation bytes at the start belong to a character that began before the sample.
    while (i < n && i < 3 && (bytes[i] & 0xC0) == 0x80) {
        nonAscii = true;
        ++i;
    }
    while (i < n) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const int length = w16Utf8Next(bytes + i, n - i, &cp);
        if (length == 0) return SampleText::Other;
        nonAscii = true;
        if (length < 0) break; // cut by the sample's end
        i += size_t(length);
    }
    return nonAscii ? SampleText::Utf8 : SampleText::Ascii;
}

// Whether bytes[0, n) are UTF-8 holding at least one non-ASCII character.
inline bool LooksLikeUtf8(const unsigned char* bytes, size_t n) {
    return JudgeSample(bytes, n) == SampleText::Utf8;
}

// The kind of text of samples: CR LF only when every line end seen is CR LF (one bare LF, and
// the file is read in the LF mode, where CR LF ends a line too); UTF-8 unless a sample is
// neither ASCII nor UTF-8, then 1252.
struct KindCounter {
    size_t crlf = 0, lf = 0;
    bool ascii = true, other = false;
    void Add(const unsigned char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] != '\n') continue;
            (i > 0 && bytes[i - 1] == '\r' ? crlf : lf) += 1;
        }
        const SampleText text = JudgeSample(bytes, n);
        ascii = ascii && text == SampleText::Ascii;
        other = other || text == SampleText::Other;
    }
    FileKind Kind() const {
        FileKind kind;
        kind.lineEnds = crlf > 0 && lf == 0 ? LineEnds::CrLf : LineEnds::Lf;
        kind.encoding = other ? Encoding::Cp1252 : Encoding::Utf8;
        kind.ascii = ascii;
        return kind;
    }
};

// The kind of a regular file from three samples of 64 KB: its start, its middle and its end
// (without `middle`, its start and end alone).
inline FileKind DetectFileKind(const std::string& path, bool middle = true) {
    // Without blocking, and only from a regular file: a FIFO would wait for its writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FileKind{};
    struct stat st;
    constexpr off_t kSample = 64 * 1024;
    static unsigned char sample[kSample];
    KindCounter counter;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t size = st.st_size;
        // Samples that overlap are read once: a small file is one sample.
        off_t next = 0;
        for (off_t at : {off_t(0), middle ? size / 2 - kSample / 2 : 0, size - kSample}) {
            at = std::max(at, next);
            if (at >= size) break;
            const HeldBytes held(fd, uint64_t(at), uint64_t(kSample));
            const ssize_t got = held ? ::pread(fd, sample, size_t(kSample), at) : -1;
            if (got <= 0) break;
            counter.Add(sample, size_t(got));
            next = at + got;
        }
    }
    ::close(fd);
    return counter.Kind();
}

// The text mode for a kind: CR LF files read in mode 0;
// LF files, and CR LF files that mode 0 refuses, in the text mode with long lines cut or
// wrapped and every byte a character.
inline uint16_t TextModeFor(LineEnds ends, bool wrap, bool modeZeroRefused) {
    if (ends == LineEnds::CrLf && !modeZeroRefused && !wrap) return 0;
    uint16_t mode = LP_TEXT_LONG_LINES | LP_TEXT_CONTROL;
    if (ends == LineEnds::Lf) mode |= LP_TEXT_LF;
    if (wrap) mode |= LP_TEXT_WRAP;
    return mode;
}

// The name of the encoding in use.
inline const char* EncodingName(const FileKind& kind) {
    if (kind.encoding == Encoding::Cp1252) return "Windows-1252";
    return kind.ascii ? "ASCII" : "UTF-8";
}

inline std::string Describe(const FileKind& kind) {
    return std::string(kind.lineEnds == LineEnds::Lf ? "LF" : "CR LF") + " \xC2\xB7 " +
           EncodingName(kind);
}

} // namespace lp
