// Listing, reading, creating and deleting the local Network DDE shares.
#include <algorithm>
#include <cstring>
#include <memory>

#include "export_guard.h"
#include "peerlink.h"
#include "services.h"

using namespace peerlink;

namespace {

constexpr uint32_t kEnumBlock = 10000;
constexpr uint32_t kInfoBlock = 926;
constexpr uint16_t kInvalidShare = NDDE_INVALID_SHARE;

// The library's own record, rewritten by every read and every update.
ShareRecord g_record;

// Names beyond the 66-byte field are refused rather than cut.
bool NameFits(const char* name) {
    return name && std::strlen(name) < NDDE_SHARE_NAME_SIZE;
}

// Reads a share at level 2 into a block of `size` bytes.
uint16_t GetInfo(uint32_t nameFar, const WorkingBlock& block, uint32_t size, uint32_t* needed) {
    return ShareGetInfo(nameFar, block.far(), size, needed);
}

// Fills a field with spaces and copies at most its width of bytes to its start.
void Field(char* field, size_t width, const void* bytes, size_t length) {
    std::memset(field, ' ', width);
    if (bytes && length) std::memcpy(field, bytes, std::min(length, width));
}

// A copy of a share as the information service gives it, whole; null when there is no such
// share or no block for it.
std::unique_ptr<WorkingBlock> ReadBackup(uint32_t nameFar) {
    auto copy = std::make_unique<WorkingBlock>(kInfoBlock);
    uint32_t needed = 0;
    if (!*copy || GetInfo(nameFar, *copy, kInfoBlock, &needed) != 0) return nullptr;
    if (needed > kInfoBlock) { // the 926-byte reply holds the share cut short
        copy = std::make_unique<WorkingBlock>(needed);
        if (!*copy || GetInfo(nameFar, *copy, needed, &needed) != 0) return nullptr;
    }
    return copy;
}

void TextField(char* field, uint32_t far) {
    const char* text = static_cast<const char*>(w16FarToPtr(far));
    Field(field, 256, text,
          text ? strnlen(text, std::min<uint32_t>(256, w16FarRemaining(far))) : 0);
}

void CountedField(char* field, uint32_t far, uint32_t length) {
    const uint32_t n = std::min<uint32_t>(length, 15);
    Field(field, 15, n ? w16FarToPtrLen(far, n) : nullptr, n);
}

} // namespace

extern "C" {

uint16_t VBSHAREENUM(uint16_t hwnd) {
    return w16::Guard<uint16_t>(kNoMemory, [&]() -> uint16_t {
        WorkingBlock block(kEnumBlock);
        if (!block) return kNoMemory;
        uint32_t count = 0;
        const uint16_t status = ShareEnum(block.far(), kEnumBlock, &count);
        // The walk stays within the block, whatever the count says.
        uint32_t at = 0;
        for (uint32_t i = 0; i < count && at < kEnumBlock; ++i) {
            const size_t length = strnlen(block.get() + at, kEnumBlock - at);
            if (at + length >= kEnumBlock) break;
            SendMessage(hwnd, LB_ADDSTRING, 0, block.far() + at);
            at += uint32_t(length) + 1;
        }
        return status;
    });
}

uint16_t VBSHAREGETINFO(const char* shareName, void* details) {
    return w16::Guard<uint16_t>(kNoMemory, [&]() -> uint16_t {
        if (!NameFits(shareName)) return kInvalidShare;
        WorkingBlock block(kInfoBlock);
        if (!block) return kNoMemory;
        Far name(shareName, uint32_t(std::strlen(shareName) + 1));
        uint32_t needed = 0;
        if (uint16_t status = GetInfo(name, block, kInfoBlock, &needed)) return status;
        std::memcpy(&g_record, block.get(), sizeof g_record);
        auto* out = static_cast<char*>(details);
        CountedField(out + 768, g_record.Counted1, g_record.Counted1Length);
        std::memcpy(out + 784, &g_record.Value1, 4);
        CountedField(out + 788, g_record.Counted2, g_record.Counted2Length);
        std::memcpy(out + 804, &g_record.Value2, 4);
        TextField(out, g_record.Text1);
        TextField(out + 256, g_record.Text2);
        TextField(out + 512, g_record.Text3);
        return 0;
    });
}

uint16_t VBSHAREUPDATE(const char* shareName, const char* text1, const char* text2,
                       const char* text3, const char* counted1, const char* counted2,
                       uint32_t value1, uint32_t value2) {
    return w16::Guard<uint16_t>(kNoMemory, [&]() -> uint16_t {
        if (!NameFits(shareName)) return kInvalidShare;
        const char* texts[5] = {text1, text2, text3, counted1, counted2};
        for (const char*& t : texts)
            if (!t) t = "";
        Far name(shareName, uint32_t(std::strlen(shareName) + 1));

        // The delete and the add form one change of the store, taken back when the add fails:
        // other programs see the old share or the new one, never none. Where no batch can be
        // had, a copy of the old share is put back instead, when there is one.
        const bool batch = ShareBatchBegin();
        const std::unique_ptr<WorkingBlock> backup = batch ? nullptr : ReadBackup(name);
        ShareDel(name);

        std::memset(&g_record, 0, sizeof g_record);
        std::memcpy(g_record.ShareName, shareName, std::strlen(shareName) + 1);
        Far f1(texts[0], uint32_t(std::strlen(texts[0]) + 1));
        Far f2(texts[1], uint32_t(std::strlen(texts[1]) + 1));
        Far f3(texts[2], uint32_t(std::strlen(texts[2]) + 1));
        Far c1(texts[3], uint32_t(std::strlen(texts[3]) + 1));
        Far c2(texts[4], uint32_t(std::strlen(texts[4]) + 1));
        g_record.Text1 = f1;
        g_record.Text2 = f2;
        g_record.Text3 = f3;
        g_record.Counted1 = c1;
        g_record.Counted1Length = uint32_t(std::strlen(texts[3]));
        g_record.Counted2 = c2;
        g_record.Counted2Length = uint32_t(std::strlen(texts[4]));
        g_record.Value1 = value1;
        g_record.Value2 = value2;
        Far record(&g_record, sizeof g_record);
        const uint16_t status = ShareAdd(record);
        if (batch) {
            const uint16_t ended = ShareBatchEnd(status == 0);
            return status != 0 ? status : ended;
        }
        // The reply holds the old share's record with its texts after it, as the add takes it.
        if (status != 0 && backup) ShareAdd(backup->far());
        return status;
    });
}

uint16_t VBSHAREDEL(const char* shareName) {
    return w16::Guard<uint16_t>(kNoMemory, [&]() -> uint16_t {
        if (!NameFits(shareName)) return kInvalidShare;
        Far name(shareName, uint32_t(std::strlen(shareName) + 1));
        return ShareDel(name);
    });
}

} // extern "C"
