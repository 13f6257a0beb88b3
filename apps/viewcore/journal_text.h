// The systemd journal as text, read through sd-journal (not journalctl): each entry a line as
// `journalctl -o short-iso` writes it ("2026-12-21T09:01:45+0000 web1 sshd[812]: message"),
// written to a pipe on a thread of its own. The pipe's other end is read as any pipe is (a
// spool), so the journal is a source like any other: shown, searched, followed, merged.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lp {

struct JournalOptions {
    // Journal files, or one folder of them; none: the system's journal.
    std::vector<std::string> paths;
    // FIELD=VALUE matches (_SYSTEMD_UNIT=ssh.service), as the journal takes them: the same
    // field's values are either, different fields' all.
    std::vector<std::string> matches;
    // After the last entry, waits for new ones and writes them as they come.
    bool follow = false;
};

// One journal entry's fields, as the line is made of them.
struct JournalEntry {
    uint64_t realtimeUsec = 0;
    std::string hostname, identifier, comm, pid, syslogPid, message;
};
// The entry's line in the short-iso form, in the local time zone, with its line end; a message
// of several lines continues each under the first's text.
std::string ShortIsoLine(const JournalEntry& entry);

class JournalText {
  public:
    // Opens the journal and writes its entries to `fd` (taken over, closed at the end); null,
    // with the reason in `error`, when it cannot be opened or a match is no FIELD=VALUE.
    static std::unique_ptr<JournalText> Start(const JournalOptions& options, int fd,
                                              std::string* error);
    ~JournalText(); // stops the writing and waits for it
    JournalText(const JournalText&) = delete;
    JournalText& operator=(const JournalText&) = delete;

  private:
    JournalText() = default;
    void Write(void* journal, int fd, bool follow);
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace lp
