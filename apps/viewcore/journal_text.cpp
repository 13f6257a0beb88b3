/*
 * Turns journal entries into text lines and feeds them to a descriptor from a worker thread. Start
 * opens the journal, applies the matches and hands both the journal handle and the descriptor to
 * the worker. Its Write loop reads each entry's fields, has ShortIsoLine format them and collects
 * the lines in a buffer, which is flushed when it grows large, when no further entry is there yet,
 * and on the way out. While the worker runs, the stop flag is what the destructor uses to end it.
 */
#include "journal_text.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace lp {

namespace {

// A field's value of the current entry; empty when it has none.
std::string Field(sd_journal* journal, const char* name) {
    const void* data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal, name, &data, &length) < 0) return {};
    const size_t skip = std::strlen(name) + 1; // "NAME="
    if (length < skip) return {};
    // The bytes belong to the journal and may be replaced by the next field read, so they are
    // copied; they carry no terminating zero, hence the explicit length. "_PID=812" is 8 bytes
    // with a skip of 5, which leaves "812".
    return std::string(static_cast<const char*>(data) + skip, length - skip);
}

// Whether a value is shown as text: no control bytes but tabs and line ends.
bool Printable(const std::string& text) {
    // Without the cast, bytes of UTF-8 text above 0x7F would be negative where char is signed, and
    // would count as control bytes.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            return false;
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    // A pipe may take only part of the text at once, so the rest is offered again from where the
    // last write ended.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // the reader went
        done += size_t(n);
    }
    return true;
}

} // namespace

std::string ShortIsoLine(const JournalEntry& entry) {
    const time_t seconds = time_t(entry.realtimeUsec / 1000000);
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string line = stamp;
    if (!entry.hostname.empty()) line += " " + entry.hostname;
    if (!entry.identifier.empty())
        line += " " + entry.identifier;
    else if (!entry.comm.empty())
        line += " " + entry.comm;
    else
        line += " unknown";
    if (!entry.pid.empty())
        line += "[" + entry.pid + "]";
    else if (!entry.syslogPid.empty())
        line += "[" + entry.syslogPid + "]";
    line += ": ";
    std::string message = entry.message;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // The size told is that of the message as stored, including the line ends stripped above.
    if (!Printable(message))
        return line + "[" + std::to_string(entry.message.size()) + "B blob data]\n";
    // Each further line of the message under the first's text.
    const std::string indent(line.size(), ' ');
    // For "a\nb" the first round adds "a" and the indent, the second finds no line end, adds "b"
    // and stops. An empty message still gets its line end.
    for (size_t at = 0;;) {
        const size_t nl = message.find('\n', at);
        line += message.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\n";
        if (nl == std::string::npos) break;
        line += indent;
        at = nl + 1;
    }
    return line;
}

std::unique_ptr<JournalText> JournalText::Start(const JournalOptions& options, int fd,
                                                std::string* error) {
    sd_journal* journal = nullptr;
    int rc = 0;
    if (options.paths.empty()) {
        rc = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    } else if (options.paths.size() == 1 &&
               options.paths[0].find(".journal") == std::string::npos) {
        rc = sd_journal_open_directory(&journal, options.paths[0].c_str(), 0);
    } else {
        std::vector<const char*> files;
        for (const std::string& path : options.paths) files.push_back(path.c_str());
        files.push_back(nullptr);
        rc = sd_journal_open_files(&journal, files.data(), 0);
    }
    const std::string where = options.paths.empty() ? "the system journal" : options.paths[0];
    if (rc < 0) {
        // sd-journal returns the negated errno value rather than setting errno.
        if (error) *error = "cannot open " + where + ": " + std::strerror(-rc);
        ::close(fd);
        return nullptr;
    }
    for (const std::string& match : options.matches) {
        if (match.find('=') == std::string::npos || match.front() == '=' ||
            sd_journal_add_match(journal, match.data(), match.size()) < 0) {
            if (error) *error = "--match " + match + ": not a FIELD=VALUE the journal takes";
            sd_journal_close(journal);
            ::close(fd);
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique cannot reach it. The worker holds the bare
    // pointer, which stays good when the unique_ptr is moved, and copies of the rest, as `options`
    // may be gone before it ends.
    std::unique_ptr<JournalText> text(new JournalText);
    text->worker_ = std::thread([self = text.get(), journal, fd, follow = options.follow] {
        self->Write(journal, fd, follow);
    });
    return text;
}

void JournalText::Write(void* handle, int fd, bool follow) {
    auto* journal = static_cast<sd_journal*>(handle);
    std::string buffer;
    bool open = true;
    while (open && !stop_.load(std::memory_order_relaxed)) {
        const int next = sd_journal_next(journal);
        if (next < 0) break;
        if (next == 0) {
            // Caught up with the journal: what is buffered goes out before any wait, or a follower
            // would not see the newest lines until 64 KB had gathered.
            if (!WriteAll(fd, buffer)) break;
            buffer.clear();
            if (!follow) break;
            // New entries, or a look at the stop flag every 0.2 s.
            sd_journal_wait(journal, 200000);
            continue;
        }
        JournalEntry entry;
        sd_journal_get_realtime_usec(journal, &entry.realtimeUsec);
        entry.hostname = Field(journal, "_HOSTNAME");
        entry.identifier = Field(journal, "SYSLOG_IDENTIFIER");
        entry.comm = Field(journal, "_COMM");
        entry.pid = Field(journal, "_PID");
        entry.syslogPid = Field(journal, "SYSLOG_PID");
        entry.message = Field(journal, "MESSAGE");
        buffer += ShortIsoLine(entry);
        // Written in pieces of about 64 KB: the reader takes them as they come.
        if (buffer.size() >= 64 * 1024) {
            // A failed write ends the loop and also skips the last flush below.
            open = WriteAll(fd, buffer);
            buffer.clear();
        }
    }
    if (open && !buffer.empty()) WriteAll(fd, buffer);
    ::close(fd);
    sd_journal_close(journal);
}

// The join comes before the members are destroyed, since Write still reads `stop_`. A worker idle
// in the journal wait notices the flag within about 0.2 s.
JournalText::~JournalText() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

} // namespace lp
