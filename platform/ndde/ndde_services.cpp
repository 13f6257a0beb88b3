// The Network DDE services of module NDDEAPI, on the share store. Records and blocks are read
// and written through far addresses, and never beyond the size the caller gives.
#include <cstring>
#include <map>
#include <string>

#include "../services/service_calls.h"
#include "../store/share_store.h"
#include "export_guard.h"
#include "w16.h"

// Serves the share calls by checking the caller's arguments, copying what lies at far addresses
// into a store::Share or a string, and passing that to the store, whose status goes back to the
// caller. Replies take the opposite path: a share or list of names is fetched first, measured, and
// then laid out in the caller's buffer. ShareRecord crosses this border as raw bytes, so its size
// is pinned at compile time. The w16 functions near the end control batches, settings, the domain
// and its servers in the same store.
static_assert(sizeof(ShareRecord) == 110);
static_assert(sizeof(WorkstationInfo0) == 82);

namespace w16 {

namespace {

// The zero-terminated text at a far address, if it ends inside its mapping.
bool TextAt(uint32_t far, std::string* out) {
    const char* p = static_cast<const char*>(w16FarToPtr(far));
    if (!p) return false;
    // The search for the zero stops at the end of the mapping, so an unterminated text is refused
    // without reading beyond it.
    const uint32_t room = w16FarRemaining(far);
    const void* zero = std::memchr(p, 0, room);
    if (!zero) return false;
    out->assign(p, size_t(static_cast<const char*>(zero) - p));
    return true;
}

bool BytesAt(uint32_t far, uint32_t length, std::string* out) {
    // An empty byte string is accepted whatever its address is, since the address is not looked
    // at.
    if (length == 0) {
        out->clear();
        return true;
    }
    const char* p = static_cast<const char*>(w16FarToPtrLen(far, length));
    if (!p) return false;
    out->assign(p, length);
    return true;
}

// A share name is 1 to 65 characters.
bool ShareNameAt(uint32_t far, std::string* name) {
    return TextAt(far, name) && !name->empty() && name->size() < NDDE_SHARE_NAME_SIZE;
}

// The record, then the three texts with their zeros, then the two byte strings.
uint32_t ReplySize(const store::Share& s) {
    // The 3 stands for the texts' zeros. Texts "ab", "" and "c" with byte strings of 4 and 0 bytes
    // need 110 + 3 + 3 + 4 = 120 bytes.
    return uint32_t(sizeof(ShareRecord) + s.text1.size() + s.text2.size() + s.text3.size() + 3 +
                    s.counted1.size() + s.counted2.size());
}

// Bounds a reply: after the cut it takes at most 110 + 3 * 256 + 3 + 2 * 15 = 911 bytes, so a
// buffer of that size is enough for NDdeShareGetInfo.
void CutForDetails(store::Share* s) {
    for (std::string* text : {&s->text1, &s->text2, &s->text3})
        if (text->size() > 256) text->resize(256);
    for (std::string* bytes : {&s->counted1, &s->counted2})
        if (bytes->size() > 15) bytes->resize(15);
}

template <typename T> void Put(uint32_t far, T value) {
    // An address without room for the whole value is passed over in silence, so a bad address for
    // a count does not fail the call. Copying by bytes also puts no demand on alignment.
    if (void* p = w16FarToPtrLen(far, sizeof value)) std::memcpy(p, &value, sizeof value);
}

// Null marks an unknown code, which NDdeGetErrorString turns into NDDE_INVALID_PARAMETER.
const char* StatusText(uint16_t code) {
    switch (code) {
    case NDDE_NO_ERROR:
        return "The operation completed successfully.";
    case NDDE_ACCESS_DENIED:
        return "Access to the share is denied.";
    case NDDE_BUF_TOO_SMALL:
        return "The buffer is too small for the reply.";
    case NDDE_ERROR_MORE_DATA:
        return "More data is available than the buffer holds.";
    case NDDE_INVALID_SERVER:
        return "The server name is not valid.";
    case NDDE_INVALID_SHARE:
        return "The share name is not valid.";
    case NDDE_INVALID_PARAMETER:
        return "A parameter is not valid.";
    case NDDE_INVALID_LEVEL:
        return "The information level is not valid.";
    case NDDE_INTERNAL_ERROR:
        return "An internal error occurred in the share service.";
    case NDDE_OUT_OF_MEMORY:
        return "There is not enough memory for the operation.";
    case NDDE_SHARE_ALREADY_EXIST:
        return "The share already exists.";
    case NDDE_SHARE_NOT_EXIST:
        return "The share does not exist.";
    case NDDE_SHARE_DATA_CORRUPTED:
        return "The share store is damaged or is not a share store.";
    case NDDE_REGISTRY_ERROR:
        return "The share store cannot be opened or changed.";
    default:
        return nullptr;
    }
}

} // namespace
} // namespace w16

using namespace w16;

extern "C" {

uint16_t NDdeShareAdd(uint32_t server, uint16_t level, uint32_t record, uint32_t size) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        // CountCall comes before the argument checks here and in the other NDde calls; when it
        // returns true, the code it set is the whole answer and no work is done.
        if (uint16_t failed; CountCall("NDDEAPI", 100, &failed)) return failed;
        if (server != 0) return NDDE_INVALID_SERVER;
        if (level != 2) return NDDE_INVALID_LEVEL;
        const auto* r =
            static_cast<const ShareRecord*>(w16FarToPtrLen(record, sizeof(ShareRecord)));
        // Both must hold: the record's bytes are mapped, and the caller states a size that covers
        // them.
        if (!r || size < sizeof(ShareRecord)) return NDDE_INVALID_PARAMETER;
        store::Share s;
        const void* zero = std::memchr(r->ShareName, 0, sizeof r->ShareName);
        // The name must end inside its field and have at least one character; the search does not
        // run on into the fields that follow.
        if (!zero || zero == r->ShareName) return NDDE_INVALID_SHARE;
        s.name.assign(r->ShareName, size_t(static_cast<const char*>(zero) - r->ShareName));
        // Everything is copied out of the caller's memory before the store is touched, so one bad
        // address leaves the store as it was.
        if (!TextAt(r->Text1, &s.text1) || !TextAt(r->Text2, &s.text2) ||
            !TextAt(r->Text3, &s.text3) || !BytesAt(r->Counted1, r->Counted1Length, &s.counted1) ||
            !BytesAt(r->Counted2, r->Counted2Length, &s.counted2))
            return NDDE_INVALID_PARAMETER;
        s.value1 = r->Value1;
        s.value2 = r->Value2;
        return store::Add(s);
    });
}

uint16_t NDdeShareDel(uint32_t server, uint32_t shareName, uint16_t) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        if (uint16_t failed; CountCall("NDDEAPI", 101, &failed)) return failed;
        if (server != 0) return NDDE_INVALID_SERVER;
        std::string name;
        if (!ShareNameAt(shareName, &name)) return NDDE_INVALID_SHARE;
        return store::Delete(name);
    });
}

uint16_t NDdeShareEnum(uint32_t server, uint16_t level, uint32_t buffer, uint32_t size,
                       uint32_t entriesRead, uint32_t bytesNeeded) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        if (uint16_t failed; CountCall("NDDEAPI", 102, &failed)) return failed;
        // Cleared before the checks, so that a call that fails early does not leave an old count
        // behind.
        Put<uint32_t>(entriesRead, 0);
        if (server != 0) return NDDE_INVALID_SERVER;
        if (level != 0) return NDDE_INVALID_LEVEL;
        char* out = static_cast<char*>(w16FarToPtrLen(buffer, size));
        // A size of 0 needs no buffer: the call then copies no names but still reports the bytes
        // needed.
        if (!out && size) return NDDE_INVALID_PARAMETER;
        std::vector<std::string> names;
        if (uint16_t status = store::Names(&names)) return status;
        // Whole names only, and room for the zero that ends the list.
        uint32_t used = 0, count = 0, needed = 1;
        for (const std::string& n : names) needed += uint32_t(n.size()) + 1;
        for (const std::string& n : names) {
            // The 2 covers this name's zero and the one that ends the list. For "AB" and "CDE", 8
            // bytes are needed: at size 8 the second name passes with 3 + 3 + 2 = 8, while at size
            // 7 the list stops after "AB" and the call returns NDDE_BUF_TOO_SMALL.
            if (used + n.size() + 2 > size) break;
            std::memcpy(out + used, n.c_str(), n.size() + 1);
            used += uint32_t(n.size()) + 1;
            ++count;
        }
        // The test matters for size 0, where there may be no buffer to write to.
        if (used < size) out[used] = 0;
        Put<uint32_t>(entriesRead, count);
        Put<uint32_t>(bytesNeeded, needed);
        return count == names.size() ? NDDE_NO_ERROR : NDDE_BUF_TOO_SMALL;
    });
}

uint16_t NDdeShareGetInfo(uint32_t server, uint32_t shareName, uint16_t level, uint32_t buffer,
                          uint32_t size, uint32_t bytesNeeded, uint32_t itemMask) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        if (uint16_t failed; CountCall("NDDEAPI", 103, &failed)) return failed;
        if (server != 0) return NDDE_INVALID_SERVER;
        if (level != 2) return NDDE_INVALID_LEVEL;
        std::string name;
        if (!ShareNameAt(shareName, &name)) return NDDE_INVALID_SHARE;
        store::Share s;
        if (uint16_t status = store::Get(name, &s)) return status;
        const uint32_t needed = ReplySize(s);
        // Written before the buffer is checked, so a caller with an unusable buffer still learns
        // the size. It is the size of the uncut share.
        Put<uint32_t>(bytesNeeded, needed);
        Put<uint16_t>(itemMask, 0);
        char* out = static_cast<char*>(w16FarToPtrLen(buffer, size));
        if (!out) return NDDE_INVALID_PARAMETER;
        // A share too large for the buffer comes as much as a caller's details can show, so
        // that every share that can be written can be read.
        if (needed > size) {
            CutForDetails(&s);
            // A cut reply that fits goes on to NDDE_NO_ERROR, so the caller can tell it from a
            // full one only by bytesNeeded being larger than the size it gave.
            if (ReplySize(s) > size) return NDDE_BUF_TOO_SMALL;
        }
        // Filled in locally and copied to the front of the buffer last, because its addresses are
        // known only once the texts and byte strings are placed.
        ShareRecord r{};
        std::memcpy(r.ShareName, s.name.c_str(), s.name.size() + 1);
        uint32_t at = sizeof(ShareRecord);
        // Appends one item behind the record and returns its far address. With Text1 "ab" at
        // buffer + 110, its zero falls at 112 and Text2 starts at buffer + 113. There is no bounds
        // check here: the ReplySize tests above guarantee the room, so the two must change
        // together.
        auto place = [&](const std::string& bytes, bool zero) {
            const uint32_t far = buffer + at; // huge-pointer arithmetic: tiles are consecutive
            std::memcpy(out + at, bytes.data(), bytes.size());
            at += uint32_t(bytes.size());
            if (zero) out[at++] = 0;
            return far;
        };
        r.Text1 = place(s.text1, true);
        r.Text2 = place(s.text2, true);
        r.Text3 = place(s.text3, true);
        // The byte strings carry no ending zero, so their lengths are the only mark of where they
        // stop.
        r.Counted1Length = uint32_t(s.counted1.size());
        r.Counted1 = place(s.counted1, false);
        r.Counted2Length = uint32_t(s.counted2.size());
        r.Counted2 = place(s.counted2, false);
        r.Value1 = s.value1;
        r.Value2 = s.value2;
        std::memcpy(out, &r, sizeof r);
        return NDDE_NO_ERROR;
    });
}

uint16_t NDdeGetNodeName(uint32_t buffer, uint32_t size) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        if (uint16_t failed; CountCall("NDDEAPI", 106, &failed)) return failed;
        const std::string node = store::NodeName();
        char* out = static_cast<char*>(w16FarToPtrLen(buffer, size));
        if (!out) return NDDE_INVALID_PARAMETER;
        // The name is written whole with its zero or not at all.
        if (node.size() + 1 > size) return NDDE_BUF_TOO_SMALL;
        std::memcpy(out, node.c_str(), node.size() + 1);
        return NDDE_NO_ERROR;
    });
}

uint16_t NDdeGetErrorString(uint16_t code, uint32_t buffer, uint32_t size) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        if (uint16_t failed; CountCall("NDDEAPI", 107, &failed)) return failed;
        const char* text = StatusText(code);
        char* out = static_cast<char*>(w16FarToPtrLen(buffer, size));
        // The code is judged before the buffer, so an unknown code gives NDDE_INVALID_PARAMETER
        // even when the buffer is unusable too.
        if (!text) return NDDE_INVALID_PARAMETER;
        if (!out || size == 0) return NDDE_BUF_TOO_SMALL;
        // One byte is kept for the zero, so a cut text is still terminated: at size 10 the success
        // message becomes "The opera" and the call returns NDDE_BUF_TOO_SMALL. The size of 0 was
        // refused above, or the subtraction would wrap.
        const size_t n = std::min<size_t>(std::strlen(text), size - 1);
        std::memcpy(out, text, n);
        out[n] = 0;
        return n == std::strlen(text) ? NDDE_NO_ERROR : NDDE_BUF_TOO_SMALL;
    });
}

uint16_t w16ShareBatchBegin(void) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        if (uint16_t failed; CountCall("NDDEAPI", 200, &failed)) return failed;
        return store::BeginBatch();
    });
}

uint16_t w16ShareBatchEnd(int commit) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        if (uint16_t failed; CountCall("NDDEAPI", 201, &failed)) {
            // Even a call made to fail ends the batch, without committing, so that it does not
            // stay open.
            store::EndBatch(false);
            return failed;
        }
        return store::EndBatch(commit != 0);
    });
}

void w16SetShareStoreSettings(const W16ShareStoreSettings* settings) {
    w16::Guard([&] {
        if (!settings) return;
        // A null setting becomes an empty string, as std::string must not be built from a null
        // pointer.
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        store::Configure(text(settings->storeVariable), text(settings->folder),
                         text(settings->nodeVariable));
    });
}

void w16CloseShareStore(void) {
    w16::Guard([] { store::Close(); });
}

const char* w16ShareStorePath(void) {
    // Keeps the text alive after the return; the next call overwrites it, so a caller who needs it
    // longer must copy it.
    static auto& path = *new std::string;
    path = store::Path();
    return path.c_str();
}
const char* w16ShareStoreError(void) {
    return store::LastError().c_str();
}

uint16_t w16SetDomain(const char* domain) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        // A domain name has 1 to 15 characters.
        if (!domain || !*domain || std::strlen(domain) > 15) return NDDE_INVALID_PARAMETER;
        return store::SetDomain(domain);
    });
}
uint16_t w16AddServer(const char* domain, const char* server) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        // The server name has 1 to 15 characters; the domain has the same upper limit but may be
        // empty here, unlike in w16SetDomain.
        if (!domain || !server || !*server || std::strlen(server) > 15 || std::strlen(domain) > 15)
            return NDDE_INVALID_PARAMETER;
        return store::AddServer(domain, server);
    });
}
uint16_t w16RemoveServer(const char* domain, const char* server) {
    return w16::Guard<uint16_t>(uint16_t(NDDE_OUT_OF_MEMORY), [&]() -> uint16_t {
        // Lengths are not checked for a removal; the names go to the store as given.
        if (!domain || !server) return NDDE_INVALID_PARAMETER;
        return store::RemoveServer(domain, server);
    });
}

} // extern "C"
