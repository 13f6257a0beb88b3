// Every decoding point of a compressed file: decoded from there to the end (an xz block: to its
// end), it gives the plain twin's bytes from its offset, and the point found for an offset is the
// last at or before it.
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "gzip_index.h"
#include "test_files.h"
#include "xz_blocks.h"

using namespace lp;

namespace {

// Lines of varying length and little repetition (deflate's blocks stay short), so that points
// fall inside lines as well as at their starts.
std::string Log(size_t bytes) {
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < bytes) {
        text += "2026-12-21 10:00:00 request ";
        for (size_t n = rng() % 90; n > 0; --n) text += char('a' + rng() % 26);
        text += "\n";
    }
    return text;
}

TEST(DecodingPoints, EveryPointDecodesToTheEndAsThePlainTwinAndIsFoundAtItsOffset) {
    TempDir dir;
    const std::string plain = Log(900'000);
    const std::string base = dir.Write("points.log", plain);
    struct Case {
        const char* name;
        std::string command, packed;
    };
    // The second member of a gzip file starts inside a line (at byte 300,001).
    const Case cases[] = {
        {"gzip of one member", "gzip -kc " + base + " > " + base + ".gz", base + ".gz"},
        {"gzip of two members",
         "head -c 300001 " + base + " | gzip -c > " + base + ".2.gz && tail -c +300002 " + base +
             " | gzip -c >> " + base + ".2.gz",
         base + ".2.gz"},
        {"xz of 64 KB blocks", "xz -T2 --block-size=64KiB -kc " + base + " > " + base + ".xz",
         base + ".xz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(c.command.c_str()), 0);
        const int fd = ::open(c.packed.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::unique_ptr<DecodingPoints> points;
        if (c.packed.ends_with(".xz")) {
            points = XzBlocks::Read(fd);
        } else {
            auto gzip = std::make_unique<GzipIndex>(32 * 1024);
            std::string made, why;
            const std::atomic<bool> stop{false};
            ASSERT_EQ(gzip->Build(
                          fd,
                          [&](const char* bytes, size_t n) {
                              made.append(bytes, n);
                              return true;
                          },
                          {}, stop, why),
                      GzipIndex::Pass::Whole)
                << why;
            ASSERT_TRUE(made == plain);
            points = std::move(gzip);
        }
        ASSERT_TRUE(points);
        ASSERT_GT(points->Points(), 5u);
        // A gzip point decodes on through the members after it; an xz block is decoded alone.
        const bool blocks = c.packed.ends_with(".xz");
        for (size_t i = 0; i < points->Points(); ++i) {
            const uint64_t at = points->PointOffset(i);
            const uint64_t until =
                blocks && i + 1 < points->Points() ? points->PointOffset(i + 1) : plain.size();
            std::string decoded;
            const DecodeResult result =
                points->Decode(fd, i, until, [&](const char* bytes, size_t n) {
                    decoded.append(bytes, n);
                    return true;
                });
            ASSERT_TRUE(result) << "point " << i << ": " << result.why;
            ASSERT_EQ(decoded.size(), until - at) << "point " << i;
            ASSERT_TRUE(decoded == plain.substr(at, until - at)) << "point " << i;
            EXPECT_EQ(points->PointAt(at), i) << "its exact offset";
            if (at > 0) {
                EXPECT_EQ(points->PointAt(at - 1), i - 1) << "a byte before it";
            }
            EXPECT_EQ(points->PointAt(at + 1), i) << "a byte after it";
        }
        // Past the data: a decoding cut short says so, with where.
        const DecodeResult past = points->Decode(fd, points->Points() - 1, plain.size() + 100,
                                                 [](const char*, size_t) { return true; });
        EXPECT_EQ(past.status, DecodeResult::Status::Cut) << past.why;
        EXPECT_NE(past.why.find("at byte"), std::string::npos) << past.why;
        ::close(fd);
    }
}

} // namespace
