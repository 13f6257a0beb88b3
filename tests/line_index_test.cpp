// Line numbers from the checkpointed line index, against a plain count of the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

#include "line_index.h"
#include "test_files.h"

using namespace lp;

namespace {

uint64_t NaiveEnds(const std::string& s, size_t from, size_t to) {
    return uint64_t(std::count(s.begin() + long(from), s.begin() + long(to), '\n'));
}

TEST(CountLineEnds, AnyLengthAndAlignmentAndLongRuns) {
    // Long runs of line ends test the byte counters' overflow; odd starts test unaligned loads.
    std::mt19937 rng(7);
    std::string bytes(70000, '\n');
    for (size_t i = 0; i < 20000; ++i) bytes[rng() % bytes.size()] = 'x';
    for (size_t start : {0u, 1u, 3u, 15u}) {
        for (size_t n : {0u, 1u, 15u, 16u, 17u, 255u * 16, 255u * 16 + 1, 69000u}) {
            EXPECT_EQ(CountLineEnds(bytes.data() + start, n), NaiveEnds(bytes, start, start + n))
                << start << " " << n;
        }
    }
}

class LineIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Lines of random lengths, some longer than a checkpoint interval, some empty.
        std::mt19937 rng(42);
        while (text.size() < 600 * 1024) {
            size_t length = rng() % 50 == 0 ? 70000 + rng() % 90000 : rng() % 200;
            text.append(length, char('a' + rng() % 26));
            text += '\n';
        }
        text += "last line without an end";
        for (size_t i = 0; i < text.size(); ++i)
            if (i == 0 || text[i - 1] == '\n') starts.push_back(i);
        file = std::make_unique<SourceReader>(dir.Write("random.txt", text));
        ASSERT_TRUE(file->ok());
    }

    TempDir dir;
    std::string text;
    std::vector<uint64_t> starts; // starts[n - 1] is the first byte of line n
    std::unique_ptr<SourceReader> file;
    LineIndex index;
};

TEST_F(LineIndexTest, NumbersAndStartsMatchTheFile) {
    ASSERT_TRUE(index.Extend(*file, text.size()));
    EXPECT_EQ(index.LineEnds(), NaiveEnds(text, 0, text.size()));
    for (uint64_t line = 1; line <= starts.size(); ++line) {
        ASSERT_EQ(index.StartOfLine(*file, line), starts[line - 1]) << line;
        ASSERT_EQ(index.LineOf(*file, starts[line - 1]), line);
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        uint64_t pos = rng() % text.size();
        EXPECT_EQ(index.LineOf(*file, pos), NaiveEnds(text, 0, pos) + 1) << pos;
    }
    EXPECT_EQ(index.StartOfLine(*file, 0), std::nullopt);
    EXPECT_EQ(index.StartOfLine(*file, starts.size() + 1), std::nullopt);
    EXPECT_EQ(index.LineOf(*file, text.size()), std::nullopt);
    // Sixteen bytes per 64 KB checkpoint.
    EXPECT_LT(index.MemoryBytes(), 1024u + 16 * (text.size() / LineIndex::kCheckpointBytes + 2));
}

TEST_F(LineIndexTest, AGrowingFileIsCountedInPiecesAndAStopKeepsWhatWasCounted) {
    std::atomic<bool> stop{true};
    EXPECT_FALSE(index.Extend(*file, text.size(), &stop));
    EXPECT_EQ(index.Counted(), 0u);
    // Pieces that end inside lines and inside checkpoint intervals.
    for (uint64_t size : {uint64_t(1000), uint64_t(65536), uint64_t(300001), uint64_t(text.size())})
        ASSERT_TRUE(index.Extend(*file, size));
    EXPECT_EQ(index.LineEnds(), NaiveEnds(text, 0, text.size()));
    EXPECT_EQ(index.StartOfLine(*file, starts.size()), starts.back());
    // Asking past the end of the file counts what is there and says it did not reach the size.
    EXPECT_FALSE(index.Extend(*file, text.size() + 10));
    EXPECT_EQ(index.Counted(), text.size());
    index.Reset();
    EXPECT_EQ(index.LineOf(*file, 0), std::nullopt);
}

TEST(LineIndex, LinesEndingAtACheckpointsEdgesStartWhereTheyShould) {
    // Line ends on the last byte before a checkpoint, on its first byte and just after it: the
    // lines after them start at the checkpoint's offset, one past it and two past it.
    TempDir dir;
    const uint64_t edge = LineIndex::kCheckpointBytes;
    for (const uint64_t end : {edge - 2, edge - 1, edge, edge + 1}) {
        SCOPED_TRACE(end);
        std::string text(3 * edge, 'x');
        text[size_t(end)] = '\n';
        text[size_t(2 * edge + 7)] = '\n';
        const SourceReader edgeFile(dir.Write("edge.txt", text));
        const SourceReader* file = &edgeFile;
        LineIndex index;
        ASSERT_TRUE(index.Extend(*file, text.size()));
        EXPECT_EQ(index.StartOfLine(*file, 2), end + 1);
        EXPECT_EQ(index.StartOfLine(*file, 3), 2 * edge + 8);
        EXPECT_EQ(index.LineOf(*file, end), 1u);
        EXPECT_EQ(index.LineOf(*file, end + 1), 2u);
    }
}

} // namespace
