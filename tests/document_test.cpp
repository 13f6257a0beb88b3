// The viewer's document without widgets: a picture box of the window system and the exports.
#include <gtest/gtest.h>

#include "document.h"
#include "linepane.h"
#include "scripted_dialogs.h"
#include "test_files.h"
#include "w16.h"

namespace {

class DocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 100; ++i) {
            starts.push_back(int32_t(text.size()) + 1);
            text += "line " + std::to_string(i) + (i % 7 == 0 ? " ERROR here" : "") + "\r\n";
        }
        path = dir.Write("log.txt", text);
        hwnd = w16CreateWindow("PictureBox", 600, 300);
        doc = std::make_unique<Document>(hwnd, Document::Options{}, [this] { ++changes; });
        ASSERT_TRUE(doc->Open(path));
    }
    void TearDown() override {
        doc.reset();
        w16DestroyWindow(hwnd);
        OpenClipboard(1);
        EmptyClipboard();
        CloseClipboard();
    }
    uint32_t Px(int x, int y) {
        int w, h;
        const uint32_t* p = w16WindowPixels(hwnd, &w, &h);
        return p[size_t(y) * size_t(w) + size_t(x)];
    }
    TempDir dir;
    std::string text, path;
    std::vector<int32_t> starts;
    uint16_t hwnd = 0;
    int changes = 0;
    std::unique_ptr<Document> doc;
};

} // namespace

TEST_F(DocumentTest, MovesReportToTheStatusAndToWhoeverShowsIt) {
    const int before = changes;
    doc->LineDown();
    doc->PageDown();
    EXPECT_EQ(changes, before + 2);
    const int lines = doc->PageLines();
    EXPECT_EQ(doc->TopPosition(), starts[size_t(lines)]);
    doc->End();
    EXPECT_EQ(GETLINEPOS(hwnd, -1), starts.back());
    doc->Home();
    EXPECT_EQ(doc->StatusText().rfind(std::to_string(text.size()) + " bytes   top 1 ", 0), 0u)
        << doc->StatusText();
    doc->MarkLine(3);
    EXPECT_EQ(doc->markPosition(), starts[2]);
    EXPECT_NE(doc->StatusText().find("mark " + std::to_string(starts[2])), std::string::npos);
}

TEST_F(DocumentTest, ARelateAtANarrowerWidthKeepsTopMarkAndHighlights) {
    doc->SetHighlights({Highlight{"ERROR", 0, true, 0x00FFFF, 0}});
    doc->GoTo(starts[10], true);
    doc->MarkLine(2);
    const int width = doc->lineWidth();
    w16ResizeWindow(hwnd, 600, 1200); // more lines: the widest line width shrinks
    doc->Resized();
    EXPECT_LT(doc->lineWidth(), width);
    EXPECT_EQ(doc->TopPosition(), starts[10]);
    EXPECT_EQ(doc->markPosition(), starts[11]);
    EXPECT_EQ(doc->highlights().size(), 1u);
    EXPECT_EQ(doc->message(), "");
}

TEST_F(DocumentTest, HighlightsSavedAndLoadedBackAreTheSame) {
    const std::vector<Highlight> table{{"ERROR", 0, true, 0x0000FF, 0xFFFFFF},
                                       {"line 1", 1, false, 0x00FF00, 0x000000},
                                       {"", 0, false, 0xABCDEF, 0x123456}};
    doc->SetHighlights(table);
    const std::string file = dir.File("h.hl");
    doc->SaveHighlights(file);
    doc->SetHighlights({});
    ASSERT_TRUE(doc->LoadHighlights(file));
    ASSERT_EQ(doc->highlights().size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const Highlight& a = doc->highlights()[i];
        EXPECT_EQ(a.keyword, table[i].keyword);
        EXPECT_EQ(a.column, table[i].column);
        EXPECT_EQ(a.wholeLine, table[i].wholeLine);
        EXPECT_EQ(a.back, table[i].back);
        EXPECT_EQ(a.text, table[i].text);
    }
    EXPECT_FALSE(doc->LoadHighlights(dir.Write("bad.hl", "xx")));
    EXPECT_NE(doc->message().find("bad.hl"), std::string::npos);
}

TEST_F(DocumentTest, ScriptedColourAndFontDialogsChangeThePicture) {
    ScriptedDialogs dialogs;
    dialogs.colors = {0x00FFCC00u};
    doc->ChooseColor(false);
    EXPECT_EQ(Px(2, 2), 0x00FFCC00u) << "the margin takes the new background";
    ASSERT_EQ(dialogs.colorRequests.size(), 1u);
    EXPECT_EQ(dialogs.colorRequests[0].color, 0xFFFFFFu);
    const int lines = doc->PageLines();
    dialogs.ChooseFont("DejaVu Sans Mono", 240, true, false);
    doc->ChooseFont();
    EXPECT_LT(doc->PageLines(), lines) << "a 24-point font has fewer lines";
    EXPECT_STREQ(dialogs.fontRequests[0].font.lfFaceName, "DejaVu Sans Mono");
    EXPECT_EQ(doc->TopPosition(), 1);
}

TEST_F(DocumentTest, FailuresBecomeSentences) {
    Document::Options options;
    options.lineWidth = 100;
    Document narrow(hwnd, options);
    // A line the specified engine refuses is read in the text mode, cut at the line width.
    ASSERT_TRUE(narrow.Open(dir.Write("long.txt", std::string(5000, 'x') + "\r\nshort\r\n")));
    EXPECT_NE(narrow.textMode(), 0);
    EXPECT_EQ(GETLINEPOS(hwnd, 2), 5003);
    EXPECT_NE(narrow.StatusText().find("CR LF"), std::string::npos) << narrow.StatusText();
    EXPECT_FALSE(narrow.Open(dir.File("missing.txt")));
    EXPECT_NE(narrow.StatusText().find("missing.txt: No such file or directory"), std::string::npos)
        << narrow.StatusText();
}
