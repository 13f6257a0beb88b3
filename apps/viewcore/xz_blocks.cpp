/*
 * Reads an xz file's index through liblzma into a table of blocks, then decodes from a chosen
 * block straight from the file. The table is filled once and only read afterwards, sorted by
 * decoded offset, which the search by offset relies on. A caller turns a decoded offset into a
 * block number and decodes from that block's start up to a given offset. Each decoding opens its
 * own lzma stream and reads at explicit positions, so none carries state over to the next.
 */
#include "xz_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <lzma.h>
#include <optional>
#include <sys/stat.h>

#include "source.h"
#include "w16.h"

namespace lp {
namespace {

// An lzma stream that ends with its scope.
struct Stream {
    lzma_stream s = LZMA_STREAM_INIT;
    // Frees the decoder on every return path; a stream still as initialised, with no decoder
    // opened, may be ended too.
    ~Stream() { lzma_end(&s); }
};

} // namespace

std::unique_ptr<XzBlocks> XzBlocks::Read(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    Stream stream;
    lzma_index* index = nullptr;
    // The decoder needs the file's size to find the last footer, from which it works backwards.
    // UINT64_MAX sets no memory limit.
    if (lzma_file_info_decoder(&stream.s, &index, UINT64_MAX, uint64_t(st.st_size)) != LZMA_OK)
        return nullptr;
    // The decoder asks for the parts of the file it needs: the stream footers and indexes.
    std::vector<char> buffer(64 * 1024);
    uint64_t at = 0;
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK) {
        if (stream.s.avail_in == 0) {
            // At the file's end this gives no bytes; lzma_code then makes no progress and soon
            // returns an error, which ends the loop.
            const ReadResult got = ReadFileAt(fd, buffer.data(), buffer.size(), at);
            if (got.failed()) break;
            stream.s.next_in = reinterpret_cast<const uint8_t*>(buffer.data());
            stream.s.avail_in = got.bytes;
            at += got.bytes;
        }
        rc = lzma_code(&stream.s, LZMA_RUN);
        if (rc == LZMA_SEEK_NEEDED) {
            // The bytes still buffered belong to the old position, so they are dropped and the
            // next turn reads at the new one.
            at = stream.s.seek_pos;
            stream.s.avail_in = 0;
            rc = LZMA_OK;
        }
    }
    if (rc != LZMA_STREAM_END || !index) {
        // The index belongs to the caller, not to the stream, so ending the stream would not free
        // it.
        if (index) lzma_index_end(index, nullptr);
        return nullptr;
    }
    auto blocks = std::unique_ptr<XzBlocks>(new XzBlocks);
    lzma_index_iter it;
    lzma_index_iter_init(&it, index);
    constexpr uint64_t kLargestBlock = uint64_t(2) << 20;
    bool small = true;
    // The iterator returns true when no block is left. Empty blocks are passed over, so each
    // block's decoded offset is larger than the one before.
    while (small && !lzma_index_iter_next(&it, LZMA_INDEX_ITER_NONEMPTY_BLOCK)) {
        small = it.block.uncompressed_size <= kLargestBlock;
        blocks->blocks_.push_back(Block{it.block.compressed_file_offset,
                                        it.block.uncompressed_file_offset,
                                        int(it.stream.flags->check)});
    }
    lzma_index_end(index, nullptr);
    if (!small || blocks->blocks_.size() < 2) return nullptr;
    return blocks;
}

uint64_t XzBlocks::PointOffset(size_t i) const {
    return i < blocks_.size() ? blocks_[i].out : UINT64_MAX;
}

// The last block starting at or before the offset: with starts 0 and 1000, offset 999 gives 0 and
// 1000 gives 1. An offset past the data gives the last block.
size_t XzBlocks::PointAt(uint64_t offset) const {
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                        [](uint64_t o, const Block& b) { return o < b.out; });
    return after == blocks_.begin() ? 0 : size_t(after - blocks_.begin() - 1);
}

// Hands out the decoded bytes from the block's start up to `until`, a decoded offset of the whole
// file. It does not run on into the next block: an `until` past this block's end gives Cut.
DecodeResult XzBlocks::Decode(int fd, size_t point, uint64_t until, const Output& out) const {
    using Status = DecodeResult::Status;
    if (point >= blocks_.size())
        return DecodeResult::Failed(Status::Invalid, "no xz block " + std::to_string(point));
    const Block& b = blocks_[point];
    uint64_t at = b.in;
    const auto invalid = [&] {
        return DecodeResult::Failed(Status::Invalid,
                                    "the xz data is not valid at byte " + std::to_string(at));
    };
    // Reads exactly n bytes at `at`: a failed read, or the data cut short, ends the decoding.
    std::optional<DecodeResult> failed;
    const auto readWhole = [&](void* into, size_t n) {
        const ReadResult got = ReadFileAt(fd, static_cast<char*>(into), n, at);
        if (got.failed())
            failed = DecodeResult::Failed(Status::ReadFailed, got.error);
        else if (got.bytes < n)
            failed = DecodeResult::Failed(Status::Cut, "the xz data is cut short at byte " +
                                                           std::to_string(at + got.bytes));
        return !failed;
    };
    // The block header: its size from its first byte, then its filters.
    uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
    if (!readWhole(header, 1)) return *failed;
    // A zero here marks the stream's index, not a block.
    if (header[0] == 0) return invalid();
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = lzma_check(b.check);
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(header[0]);
    // Reads the size byte again, as the header decoder wants the header from its first byte. A
    // size byte of 2 means (2 + 1) * 4 = 12 bytes.
    if (!readWhole(header, block.header_size)) return *failed;
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) return invalid();
    Stream stream;
    const lzma_ret ready =
        w16MayAllocate() ? lzma_block_decoder(&stream.s, &block) : LZMA_MEM_ERROR;
    // The header decoder allocated the filters' options with malloc; the block decoder needs them
    // only while it is set up, so they go whether or not that worked.
    for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) std::free(filters[i].options);
    if (ready == LZMA_MEM_ERROR)
        return DecodeResult::Failed(Status::NoMemory, "no memory for the xz decoder");
    if (ready != LZMA_OK) return invalid();
    std::vector<char> input(256 * 1024), output(size_t(1) << 20);
    at += block.header_size;
    uint64_t made = b.out;
    while (made < until) {
        if (stream.s.avail_in == 0) {
            const ReadResult got = ReadFileAt(fd, input.data(), input.size(), at);
            if (got.failed()) return DecodeResult::Failed(Status::ReadFailed, got.error);
            if (got.bytes == 0)
                return DecodeResult::Failed(Status::Cut, "the xz data is cut short at byte " +
                                                             std::to_string(at));
            stream.s.next_in = reinterpret_cast<const uint8_t*>(input.data());
            stream.s.avail_in = got.bytes;
            at += got.bytes;
        }
        // Never more than is still wanted: with 1.5 MiB to go, the first turn has room for 1 MiB
        // and the second for 512 KiB.
        const size_t room = size_t(std::min<uint64_t>(output.size(), until - made));
        stream.s.next_out = reinterpret_cast<uint8_t*>(output.data());
        stream.s.avail_out = room;
        const lzma_ret rc = lzma_code(&stream.s, LZMA_RUN);
        const size_t n = room - stream.s.avail_out;
        // Bytes made before an error are handed over first, and the error is looked at after.
        if (n > 0 && !out(output.data(), n)) return DecodeResult::Failed(Status::Refused, {});
        made += n;
        if (rc == LZMA_STREAM_END)
            return made >= until ? DecodeResult{}
                                 : DecodeResult::Failed(Status::Cut,
                                                        "the xz block ends early at byte " +
                                                            std::to_string(at - stream.s.avail_in));
        if (rc != LZMA_OK) {
            // `at` is past all that was read; less the unused input, it is where the decoder
            // stopped.
            at -= stream.s.avail_in;
            return invalid();
        }
    }
    return {};
}

} // namespace lp
