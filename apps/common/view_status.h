// What the calling programs tell a user about a view: status sentences and the widest line
// width that the 16-bit page blocks allow.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "linepane.h"
#include "w16.h"

namespace lp {

inline std::string StatusSentence(int32_t status, int lineWidth, int32_t nearPosition) {
    switch (status) {
    case LP_NO_FREE_RECORD:
        return "no view can be had for this window (status -1)";
    case LP_NO_FILE:
        return "the file cannot be opened, sized or read (status -2)";
    case LP_NO_MEMORY:
        return "a line is longer than " + std::to_string(lineWidth) + " characters near position " +
               std::to_string(nearPosition) + ", or memory ran out (status -3)";
    case LP_NO_VIEW:
        return "the window has no view (status -4)";
    case LP_LINE_OUT_OF_RANGE:
        return "no such page line (status -5)";
    default:
        return "status " + std::to_string(status);
    }
}

// Why a file cannot be related, in the system's words where it has them.
inline std::string FileReason(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return "not a regular file";
    if (st.st_size > INT32_MAX - 3) return "larger than 2 GiB - 4 bytes";
    if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    return "the file cannot be opened, sized or read";
}

// What a failed relate or move of `path` means.
inline std::string FailureSentence(int32_t status, const std::string& path, int lineWidth,
                                   int32_t nearPosition) {
    if (status == LP_NO_FILE) return path + ": " + FileReason(path);
    return path + ": " + StatusSentence(status, lineWidth, nearPosition);
}

inline std::string LineWidthTooLarge(int lineWidth, int largest) {
    return "the line width " + std::to_string(lineWidth) +
           " is too large for this window: at most " + std::to_string(largest);
}

// The widest line slot whose page blocks stay within 65,535 bytes for the window's page.
inline int WidestLineWidth(uint16_t hwnd) {
    uint16_t dc = GetDC(hwnd);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    ReleaseDC(hwnd, dc);
    RECT rc;
    GetClientRect(hwnd, &rc);
    int lines = tm.tmHeight > 0 ? rc.bottom / tm.tmHeight : 1;
    if (lines < 1) lines = 1;
    int width = 65534 / lines;
    return width > 32767 ? 32767 : width;
}

// Saves the view's highlights and checks that the file now holds them: the export says
// nothing of a failure, and a failed save leaves the file that was there (or none). Why it
// failed, or empty.
inline std::string SaveHighlightsChecked(uint16_t hwnd, const std::string& path, size_t count) {
    if (count == 0) return "there are no highlights to write";
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    errno = 0;
    SAVEHIGHLIGHTS(hwnd, path.c_str());
    const int error = errno; // the save's own, set where it failed
    struct stat after {};
    const bool changed =
        ::stat(path.c_str(), &after) == 0 && (!existed || after.st_ino != before.st_ino ||
                                              after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                              after.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
    if (changed && TESTHIGHLIGHTS(path.c_str()) == int16_t(count)) return {};
    return error != 0 ? std::strerror(error) : "the file was not written";
}

} // namespace lp
