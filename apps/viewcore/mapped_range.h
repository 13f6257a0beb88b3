// Reading a file through read-only mappings, without copying it: a range of a file mapped in
// place, and a guard for the accesses to it. A file cut while it is mapped raises SIGBUS where
// an access touches what is gone; a guarded access ends there instead of the process.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "source.h"

namespace lp {

// [offset, offset + length) of a source, mapped; unmapped when it goes, so that what a pass has
// read leaves the process.
class MappedRange {
  public:
    MappedRange(const SourceReader& reader, uint64_t offset, size_t length);
    ~MappedRange();
    MappedRange(const MappedRange&) = delete;
    MappedRange& operator=(const MappedRange&) = delete;
    explicit operator bool() const { return data_ != nullptr; }
    std::string_view view() const { return {data_ + lead_, length_}; }
    // Why it could not be mapped (its bytes could not be made, or the mapping failed).
    const std::string& error() const { return held_.error().empty() ? error_ : held_.error(); }

  private:
    // A decoded source's bytes are made for the mapping and kept while it lasts.
    SourceHold held_;
    const char* data_ = nullptr;
    size_t lead_ = 0, length_ = 0;
    std::string error_;
};

namespace mapped_detail {
extern thread_local sigjmp_buf* busJump;
void InstallBusHandler();
} // namespace mapped_detail

// Runs an access to mapped bytes: false when the file was cut under it. The access must hold
// nothing that needs destroying, as the signal leaves it without unwinding.
template <class Access> bool Guarded(Access&& access) {
    mapped_detail::InstallBusHandler();
    sigjmp_buf jump;
    sigjmp_buf* const outer = mapped_detail::busJump;
    if (sigsetjmp(jump, 0)) {
        mapped_detail::busJump = outer;
        return false;
    }
    mapped_detail::busJump = &jump;
    access();
    mapped_detail::busJump = outer;
    return true;
}

} // namespace lp
