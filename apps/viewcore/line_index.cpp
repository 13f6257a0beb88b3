#include "line_index.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "file_kind.h"
#include "mapped_range.h"
#include "shell_word.h"
#include "source.h"

namespace lp {

namespace {

// The file is mapped in ranges of this size as the pass goes on: small, as what is mapped
// counts in the process's resident memory. 2 MB, a huge page of the page cache, is read as
// fast as more (13.9 GB/s against 13.5 for 4 MB here); 1 MB was 30% slower.
constexpr size_t kRangeBytes = 32 * LineIndex::kCheckpointBytes;

#if defined(__x86_64__)
// 32 bytes at a time; byte counters of up to 255 steps are summed into 64-bit lanes before they
// can overflow.
__attribute__((target("avx2"))) uint64_t CountWide(const char* data, size_t n, size_t& i) {
    const __m256i newline = _mm256_set1_epi8('\n');
    uint64_t count = 0;
    while (n - i >= 32) {
        __m256i sums = _mm256_setzero_si256();
        const size_t steps = std::min<size_t>((n - i) / 32, 255);
        for (size_t c = 0; c < steps; ++c, i += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            sums = _mm256_sub_epi8(sums, _mm256_cmpeq_epi8(bytes, newline));
        }
        const __m256i lanes = _mm256_sad_epu8(sums, _mm256_setzero_si256());
        count +=
            uint64_t(_mm256_extract_epi64(lanes, 0)) + uint64_t(_mm256_extract_epi64(lanes, 1)) +
            uint64_t(_mm256_extract_epi64(lanes, 2)) + uint64_t(_mm256_extract_epi64(lanes, 3));
    }
    return count;
}
#endif

// Whether any of n bytes is above 0x7F, eight at a time.
bool AnyAboveAscii(const char* data, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        any |= word;
    }
    for (; i < n; ++i) any |= uint8_t(data[i]);
    return (any & 0x8080808080808080ull) != 0;
}

} // namespace

uint64_t CountLineEnds(const char* data, size_t n) {
    uint64_t count = 0;
    size_t i = 0;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) count += CountWide(data, n, i);
#endif
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    while (n - i >= 16) {
        __m128i sums = _mm_setzero_si128();
        size_t chunks = std::min<size_t>((n - i) / 16, 255);
        for (size_t c = 0; c < chunks; ++c, i += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(bytes, newline));
        }
        __m128i lanes = _mm_sad_epu8(sums, _mm_setzero_si128());
        count += uint64_t(_mm_cvtsi128_si64(lanes)) +
                 uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
    }
#endif
    for (; i < n; ++i) count += data[i] == '\n';
    return count;
}

// How many LFs of data[0, n) follow a CR; `crBefore`: the byte before data[0] is one. Sixteen
// bytes and the sixteen before them at a time, as the count of line ends goes.
uint64_t CountCrLf(const char* data, size_t n, bool crBefore) {
    uint64_t count = n > 0 && crBefore && data[0] == '\n';
    if (n < 2) return count;
    size_t i = 1;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    while (n - i >= 16) {
        __m128i sums = _mm_setzero_si128();
        const size_t chunks = std::min<size_t>((n - i) / 16, 255);
        for (size_t c = 0; c < chunks; ++c, i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1));
            sums = _mm_sub_epi8(
                sums, _mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(before, cr)));
        }
        const __m128i lanes = _mm_sad_epu8(sums, _mm_setzero_si128());
        count += uint64_t(_mm_cvtsi128_si64(lanes)) +
                 uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
    }
#endif
    for (; i < n; ++i) count += uint64_t((data[i] == '\n') & (data[i - 1] == '\r'));
    return count;
}

bool LineIndex::Extend(const SourceReader& reader, uint64_t size, const std::atomic<bool>* stop,
                       ProgressNotice* notice) {
    if (!reader.ok()) return Failed(reader.error());
    // Only what the file holds: a mapping reads zero bytes past its end on the last page.
    const uint64_t held = reader.Size();
    const bool whole = held >= size;
    size = std::min(size, held);
    uint64_t at = Counted();
    // Whether the byte before `at` is a CR, for an LF that begins the next piece.
    bool previousCr = false;
    if (at > 0) {
        char before = 0;
        const ReadResult got = reader.Read(at - 1, &before, 1);
        if (got.failed()) return Failed(got.error);
        previousCr = got.bytes == 1 && before == '\r';
    }
    if (at == 0) {
        // A first pass knows how many checkpoints it will keep; a growing file adds a few later.
        std::lock_guard hold(lock_);
        checkpoints_.reserve(size_t(size / kCheckpointBytes) + 1);
    }
    while (at < size) {
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        // The file is read in place through a mapping, without a copy.
        const size_t length = size_t(std::min<uint64_t>(kRangeBytes, size - at));
        const MappedRange map(reader, at, length);
        if (!map) return Failed(map.error());
        const char* data = map.view().data();
        // Counted checkpoint interval by interval, so each full interval leaves a checkpoint;
        // the lock is held only to add what an interval counted.
        for (size_t done = 0; done < length;) {
            const uint64_t nextCheckpoint = (at / kCheckpointBytes + 1) * kCheckpointBytes;
            const size_t piece = size_t(std::min<uint64_t>(length - done, nextCheckpoint - at));
            uint64_t ends = 0;
            const bool judge = watchText_.load(std::memory_order_relaxed) &&
                               text_.load(std::memory_order_relaxed) == Text::NoneYet;
            const bool lookForBareLf = watchBareLf_.load(std::memory_order_relaxed) &&
                                       !bareLf_.load(std::memory_order_relaxed);
            bool bareLf = false;
            if (!Guarded([&] {
                    ends = CountLineEnds(data + done, piece);
                    if (lookForBareLf) bareLf = CountCrLf(data + done, piece, previousCr) < ends;
                    previousCr = piece > 0 && data[done + piece - 1] == '\r';
                    if (judge && AnyAboveAscii(data + done, piece)) JudgeText(data + done, piece);
                }))
                return Failed("the file was cut while it was counted");
            if (bareLf) bareLf_.store(true, std::memory_order_release);
            done += piece;
            at += piece;
            std::lock_guard hold(lock_);
            lineEnds_ += ends;
            if (at == nextCheckpoint) checkpoints_.push_back({at, lineEnds_});
            counted_.store(at, std::memory_order_release);
        }
        if (notice) notice->Tick();
    }
    return whole;
}

void LineIndex::JudgeText(const char* data, size_t n) {
    text_.store(lp::JudgeSample(reinterpret_cast<const unsigned char*>(data), n) ==
                        lp::SampleText::Other
                    ? Text::Other
                    : Text::Utf8,
                std::memory_order_release);
}

void LineIndex::AddCounted(uint64_t bytes, uint64_t ends) {
    std::lock_guard hold(lock_);
    const uint64_t at = counted_.load(std::memory_order_relaxed) + bytes;
    lineEnds_ += ends;
    if (at % kCheckpointBytes == 0) checkpoints_.push_back({at, lineEnds_});
    counted_.store(at, std::memory_order_release);
}

bool LineIndex::Failed(std::string why) {
    std::lock_guard hold(lock_);
    error_ = std::move(why);
    return false;
}

std::string LineIndex::error() const {
    std::lock_guard hold(lock_);
    return error_;
}

void LineIndex::Reset() {
    std::lock_guard hold(lock_);
    error_.clear();
    checkpoints_.assign(1, {0, 0});
    lineEnds_ = 0;
    counted_.store(0, std::memory_order_release);
}

uint64_t LineIndex::LineEnds() const {
    std::lock_guard hold(lock_);
    return lineEnds_;
}

LineIndex::Checkpoint LineIndex::Nearest(uint64_t pos) const {
    std::lock_guard hold(lock_);
    size_t slot = std::min<size_t>(size_t(pos / kCheckpointBytes), checkpoints_.size() - 1);
    return checkpoints_[slot];
}

std::optional<uint64_t> LineIndex::LineOf(const SourceReader& reader, uint64_t pos) const {
    if (pos >= Counted()) return std::nullopt;
    Checkpoint from = Nearest(pos);
    std::vector<char> buffer(size_t(pos - from.offset));
    if (reader.Read(from.offset, buffer.data(), buffer.size()).bytes != buffer.size())
        return std::nullopt;
    return from.linesBefore + CountLineEnds(buffer.data(), buffer.size()) + 1;
}

std::optional<uint64_t> LineIndex::StartOfLine(const SourceReader& reader, uint64_t line) const {
    if (line == 0) return std::nullopt;
    if (line == 1) return 0;
    uint64_t endsBefore = line - 1; // the line starts after its predecessor's line end
    Checkpoint from;
    uint64_t limit;
    {
        std::lock_guard hold(lock_);
        if (endsBefore > lineEnds_) return std::nullopt;
        // The last checkpoint with fewer line ends before it than wanted.
        auto after = std::lower_bound(
            checkpoints_.begin(), checkpoints_.end(), endsBefore,
            [](const Checkpoint& c, uint64_t ends) { return c.linesBefore < ends; });
        from = *(after - 1);
        limit = after == checkpoints_.end() ? counted_.load() : after->offset;
    }
    std::vector<char> buffer(size_t(limit - from.offset));
    const size_t got = reader.Read(from.offset, buffer.data(), buffer.size()).bytes;
    uint64_t ends = from.linesBefore;
    for (const char* p = buffer.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', got - size_t(p - buffer.data())))); ++p)
        if (++ends == endsBefore) return from.offset + uint64_t(p - buffer.data()) + 1;
    return std::nullopt;
}

std::vector<std::optional<uint64_t>> LineIndex::LinesOf(const SourceReader& reader,
                                                        const std::vector<uint64_t>& sorted) const {
    std::vector<std::optional<uint64_t>> lines;
    std::vector<char> buffer;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const uint64_t pos = sorted[i];
        const bool near = i > 0 && lines.back() && pos >= sorted[i - 1] &&
                          pos - sorted[i - 1] <= kCheckpointBytes && pos < Counted();
        if (!near) {
            lines.push_back(LineOf(reader, pos));
            continue;
        }
        buffer.resize(size_t(pos - sorted[i - 1]));
        if (reader.Read(sorted[i - 1], buffer.data(), buffer.size()).bytes != buffer.size()) {
            lines.push_back(std::nullopt);
            continue;
        }
        lines.push_back(*lines.back() + CountLineEnds(buffer.data(), buffer.size()));
    }
    return lines;
}

size_t LineIndex::MemoryBytes() const {
    std::lock_guard hold(lock_);
    return sizeof(*this) + checkpoints_.capacity() * sizeof(Checkpoint);
}

namespace {

// Reads the file's first SIZE bytes in checkpoint intervals and writes a line for each: its
// count of LFs, then "A" after the first that holds a byte above 0x7F (when TEXT is 1) and "B"
// after the first with an LF no CR comes before (when BARE is 1); "x" at the end.
constexpr const char* kCountScript =
    R"(my ($size, $text, $bare) = @ARGV; binmode STDIN; my ($at, $before, $b) = (0, "");)"
    R"( while ($at < $size) { my $want = $size - $at; $want = 65536 if $want > 65536;)"
    R"( my $got = read(STDIN, $b, $want); last unless $got; print(($b =~ tr/\n//), "\n");)"
    R"( if ($text && ($b =~ tr/\x80-\xff//)) { print "A\n"; $text = 0; })"
    R"( if ($bare && ($before . $b) =~ /(?:^|[^\r])\n/) { print "B\n"; $bare = 0; })"
    R"( $before = substr($b, -1) eq "\r" ? "\r" : "-"; $at += $got; } print "x\n";)";

// The line ends of a remote source's first `size` bytes counted on its host, checkpoint
// interval by checkpoint interval (by perl, there on nearly every host), into an index that
// has counted nothing yet; what the pass watches for (a byte above 0x7F, a bare LF) is looked
// for there too. None where it cannot be counted there (a local source, no perl, a failure):
// what it counted stays, and the rest is counted here. True once it reached `size`.
std::optional<bool> CountAtData(const SourceReader& reader, uint64_t size, LineIndex& index,
                                const std::atomic<bool>* stop, ProgressNotice* notice) {
    const Source* source = reader.source();
    DataHost* host = source ? source->Host() : nullptr;
    if (!host || index.Counted() != 0) return std::nullopt;
    const std::string command =
        "command -v perl >/dev/null 2>&1 || exit 127; exec perl -e " + ShellWord(kCountScript) +
        " " + std::to_string(size) + " " + (index.WatchingText() ? "1" : "0") + " " +
        (index.WatchingBareLf() ? "1" : "0") + " < " + ShellWord(source->HostPath());
    std::string line, block;
    bool ended = false, wellFormed = true;
    const auto take = [&](const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] != '\n') {
                line += bytes[i];
                continue;
            }
            const uint64_t at = index.Counted();
            if (line == "x") {
                ended = true;
            } else if (line == "A" && at > 0) {
                // The interval just counted holds a byte above 0x7F: judged here, as the pass
                // judges it, from its bytes.
                const uint64_t start =
                    (at - 1) / LineIndex::kCheckpointBytes * LineIndex::kCheckpointBytes;
                if (reader.Read(start, size_t(at - start), block).failed()) return false;
                index.JudgeText(block.data(), block.size());
            } else if (line == "B") {
                index.FoundBareLf();
            } else if (!line.empty() && line.size() < 8 &&
                       line.find_first_not_of("0123456789") == std::string::npos && at < size) {
                index.AddCounted(std::min<uint64_t>(LineIndex::kCheckpointBytes, size - at),
                                 std::stoull(line));
                if (notice) notice->Tick();
            } else {
                wellFormed = false;
                return false;
            }
            line.clear();
        }
        return true;
    };
    std::string error;
    const int status = host->Exec(command, take, &error, stop);
    if (status != 0 || !ended || !wellFormed) return std::nullopt;
    return index.Counted() >= size;
}

} // namespace

void BackgroundLineIndex::CountTo(uint64_t size) {
    if (!scan_.reader().ok() || size <= target_) return;
    // The worker stops where it is and a new one goes on from there to the new size.
    target_ = size;
    scan_.Start([this, size] {
        // A remote file's first count is made on its host where it can be: only the counts
        // cross the link. What it left (a failure on the way) is counted here.
        if (index_.Counted() == 0 && scan_.reader().source() && scan_.reader().source()->Host()) {
            {
                std::lock_guard hold(wayLock_);
                countedOn_ = scan_.reader().source()->Host()->host();
            }
            const std::optional<bool> there =
                CountAtData(scan_.reader(), size, index_, &scan_.stopping(), &notice_);
            if (there && *there) {
                if (progress_) progress_();
                return;
            }
            std::lock_guard hold(wayLock_);
            countedOn_.clear();
        }
        const bool whole = index_.Extend(scan_.reader(), size, &scan_.stopping(), &notice_);
        if (whole && progress_) progress_(); // the end of the count is always told
    });
}

SourceLineCounts::SourceLineCounts(std::vector<std::shared_ptr<const Source>> sources) {
    for (std::shared_ptr<const Source>& source : sources)
        counts_.push_back(std::make_unique<Count>(std::move(source)));
    CountOn();
}

void SourceLineCounts::Stop() {
    if (!worker_.joinable()) return;
    stop_ = true;
    worker_.join();
    stop_ = false;
}

void SourceLineCounts::CountOn() {
    Stop();
    worker_ = std::thread([this] {
        for (const std::unique_ptr<Count>& count : counts_) {
            if (stop_) return;
            if (count->reader.ok())
                count->index.Extend(count->reader, count->reader.Size(), &stop_);
        }
    });
}

} // namespace lp
