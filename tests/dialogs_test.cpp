/*
 * Runs the file, colour and font dialog exports without a user. In each test a ScriptedDialogs
 * object answers requests from queued choices in order and records what was asked, so both the
 * request and the returned text or number can be checked. A request that finds the queue empty
 * comes back as cancelled, so the order of calls must match the order in which answers were
 * queued.
 */
#include <gtest/gtest.h>

#include "linepane.h"
#include "scripted_dialogs.h"
#include "vbhost.h"
#include "w16_test.h"

namespace {

// Copies by length, so a zero byte would not end the text early, and copies before the free, which
// ends the handle's use. Pass each handle once.
std::string Take(uint32_t s) {
    std::string out(vbStringBytes(s), vbStringLength(s));
    vbStringFree(s);
    return out;
}

std::string File(const char* title = "", const char* dir = "", const char* name = "",
                 const char* ext = "", const char* filter = "") {
    // 42 is no created window; it only has to come back as the request's owner.
    return Take(SELECTAFILE(42, title, dir, name, ext, filter));
}

} // namespace

TEST(OpenDialog, RequestCarriesTheArgumentsAndTheResultHasThreeParts) {
    ScriptedDialogs d;
    // 8 is the offset of the name in the path: the first 8 characters, "C:\DOCS\", become the
    // middle part of the result.
    d.ChooseFile("C:\\DOCS\\README.TXT", 8, "README.TXT");
    EXPECT_EQ(File("Open a text", "C:\\DOCS", "START.TXT", "TXT", "Text|*.TXT|All|*.*|"),
              "C:\\DOCS\\README.TXT C:\\DOCS\\ README.TXT");
    ASSERT_EQ(d.fileRequests.size(), 1u);
    const auto& r = d.fileRequests[0];
    EXPECT_EQ(r.owner, 42);
    EXPECT_EQ(r.title, "Open a text");
    EXPECT_EQ(r.initialDir, "C:\\DOCS");
    EXPECT_EQ(r.fileName, "START.TXT");
    EXPECT_EQ(r.defaultExt, "TXT");
    // The length is explicit because the text holds zeros: 5 + 6 + 4 + 4 characters with their
    // separators, and one more zero ends the list, 20 in all.
    EXPECT_EQ(r.filter, std::string("Text\0*.TXT\0All\0*.*\0\0", 20));
    EXPECT_EQ(r.filterIndex, 1u);
    EXPECT_EQ(r.flags, 0u);

    d.ChooseFile("A:\\NOTES.TXT", 3, "NOTES.TXT");
    EXPECT_EQ(File(), "A:\\NOTES.TXT A:\\ NOTES.TXT") << "the root of a drive";
    const auto& empty = d.fileRequests[1];
    EXPECT_EQ(empty.title, "Select A File");
    // An empty folder or extension is passed on as absent, but an empty name as an empty string.
    EXPECT_EQ(empty.initialDir, std::nullopt);
    EXPECT_EQ(empty.defaultExt, std::nullopt);
    EXPECT_EQ(empty.fileName, "");
    EXPECT_FALSE(empty.hasFilter);
    EXPECT_EQ(empty.filterIndex, 0u);
}

TEST(OpenDialog, FilterSeparatorsBecomeZerosWhereverTheyStand) {
    ScriptedDialogs d;
    struct Case {
        std::string filter;
        std::string seen;
    };
    // The filter's own last character is its separator, so ";" works like "|", and it is replaced
    // even inside a description.
    const Case cases[] = {
        {"|", std::string("\0\0", 2)},                       // an empty list
        {"Te|xt|*.t|", std::string("Te\0xt\0*.t\0\0", 11)},  // one inside a description
        {"Logs;*.log;", std::string("Logs\0*.log\0\0", 12)}, // any last character
        {std::string(254, 'a') + "|", std::string(254, 'a') + std::string("\0\0", 2)}, // 255
    };
    // No answer is queued, so each call is cancelled, yet its request is still recorded.
    for (const Case& c : cases) File("", "", "", "", c.filter.c_str());
    ASSERT_EQ(d.fileRequests.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(d.fileRequests[i].filter, cases[i].seen);
    EXPECT_EQ(File("", "", "", "", std::string(256, 'a').c_str()), "Filter too long");
    EXPECT_EQ(d.fileRequests.size(), std::size(cases)) << "no dialog for a filter too long";
}

TEST(OpenDialog, CancelAnswersEmptyAndLongTextsAreCut) {
    ScriptedDialogs d;
    EXPECT_EQ(File(), "");
    // An initial name of 256 characters or more is cut to 255.
    File("", "", std::string(400, 'n').c_str());
    EXPECT_EQ(d.fileRequests.back().fileName, std::string(255, 'n'));
    // An answer longer than the buffers is cut to them.
    d.ChooseFile(std::string(600, 'p'), 590, std::string(300, 't'));
    const std::string result = File();
    EXPECT_EQ(result,
              std::string(255, 'p') + " " + std::string(255, 'p') + " " + std::string(255, 't'));
    // Without a provider every dialog is cancelled.
    w16SetDialogProvider(nullptr);
    EXPECT_EQ(File(), "");
}

TEST(OpenDialog, NoMemoryForTheResultGivesMinusOne) {
    ScriptedDialogs d;
    d.ChooseFile("C:\\A.TXT", 3, "A.TXT");
    const int blocks = w16LiveBlocks();
    w16FailAllocation(1);
    EXPECT_EQ(File(), "-1");
    EXPECT_EQ(w16LiveBlocks(), blocks);
}

TEST(ColorDialog, StartsOnTheTextOrBackgroundColourWithWhiteCustomColours) {
    ScriptedDialogs d;
    uint16_t hwnd = w16CreateWindow("PictureBox", 10, 10);
    w16SetWindowColors(hwnd, 0x112233, 0x445566);
    d.colors = {0xFF00FF00u, 0x0000FFu};
    // With the top byte cleared a colour is never negative, which keeps -1 free to mean cancelled.
    EXPECT_EQ(SELECTPICCOLOR(hwnd, 7), 0x0000FF00) << "the top byte is always 0";
    EXPECT_EQ(SELECTPICCOLOR(hwnd, 0), 0x0000FF);
    EXPECT_EQ(SELECTPICCOLOR(hwnd, 1), -1) << "cancelled";
    ASSERT_EQ(d.colorRequests.size(), 3u);
    EXPECT_EQ(d.colorRequests[0].color, 0x112233u);
    EXPECT_EQ(d.colorRequests[1].color, 0x445566u);
    EXPECT_EQ(d.colorRequests[0].owner, hwnd);
    EXPECT_EQ(d.colorRequests[0].flags, 5u);
    for (uint32_t c : d.colorRequests[0].customColors) EXPECT_EQ(c, 0xFFFFFFu);
    w16DestroyWindow(hwnd);
}

TEST(FontDialog, StartsOnTheWindowsFontAndDescribesTheChoice) {
    ScriptedDialogs d;
    uint16_t hwnd = w16CreateWindow("PictureBox", 10, 10);
    ASSERT_EQ(w16SetWindowFont(hwnd, "DejaVu Sans Mono", 20, 1, 0), 0);
    // Sizes are in tenths of a point: 100 is 10 points.
    d.ChooseFont("DejaVu Sans Mono", 100, true, false);
    d.ChooseFont("DejaVu Serif", 120, false, true);
    d.ChooseFont("DejaVu Sans", 90, true, true);
    d.ChooseFont("DejaVu Sans", 105, false, false);
    // "BOLD " brings its own trailing space, which stays when no "ITALIC" follows.
    EXPECT_EQ(Take(SELECTPICFONT(hwnd)), "DejaVu Sans Mono: 100 BOLD ");
    EXPECT_EQ(Take(SELECTPICFONT(hwnd)), "DejaVu Serif: 120 ITALIC");
    EXPECT_EQ(Take(SELECTPICFONT(hwnd)), "DejaVu Sans: 90 BOLD ITALIC");
    EXPECT_EQ(Take(SELECTPICFONT(hwnd)), "DejaVu Sans: 105 ");
    EXPECT_EQ(Take(SELECTPICFONT(hwnd)), "") << "cancelled";
    ASSERT_EQ(d.fontRequests.size(), 5u);
    const W16FontRequest& r = d.fontRequests[0];
    EXPECT_STREQ(r.font.lfFaceName, "DejaVu Sans Mono");
    // A negative height asks for character height, without the internal leading.
    EXPECT_EQ(r.font.lfHeight, -20);
    EXPECT_EQ(r.font.lfWeight, 700);
    EXPECT_EQ(r.flags, 0x41u);
    EXPECT_EQ(r.fontType, SCREEN_FONTTYPE);
    EXPECT_EQ(r.owner, hwnd);
    // The window's font is left selected and unchanged.
    uint16_t dc = GetDC(hwnd);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    // Two of the choices were not bold, so 700 here shows that none was applied to the window.
    EXPECT_EQ(tm.tmWeight, 700);
    ReleaseDC(hwnd, dc);
    w16DestroyWindow(hwnd);
}
