// A dialog provider for tests: answers from queues of scripted answers (an empty queue
// cancels) and records what each request held.
#pragma once

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "w16.h"

// Registers itself while it lives: the constructor hands over three static callbacks with `this`
// as their user pointer, and the destructor removes the provider. A test queues its answers before
// the call that opens a dialog and reads the recorded requests afterwards.
struct ScriptedDialogs {
    struct FileSeen {
        uint16_t owner;
        // An empty optional means the request held a null pointer, which differs from an empty
        // string.
        std::optional<std::string> title, initialDir, defaultExt;
        std::string fileName, filter; // the filter's bytes with their zeros
        // Needed because `filter` is "" both for a null filter and for one of zero bytes.
        bool hasFilter;
        uint32_t filterIndex, flags;
    };
    std::deque<W16FileAnswer> files;
    std::deque<uint32_t> colors;
    std::deque<W16FontAnswer> fonts;
    std::vector<FileSeen> fileRequests;
    std::vector<W16ColorRequest> colorRequests;
    std::vector<W16FontRequest> fontRequests;

    ScriptedDialogs() {
        W16DialogProvider p{&OpenFile, &ChooseColorAnswer, &ChooseFontAnswer, this};
        w16SetDialogProvider(&p);
    }
    ~ScriptedDialogs() { w16SetDialogProvider(nullptr); }
    // The registered pointer is this object's address; a copy would not receive the requests, and
    // its destructor would unregister the provider.
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void ChooseFile(const std::string& path, uint16_t offset, const std::string& title) {
        W16FileAnswer a{};
        // The zeroed struct and the size less one keep a terminator in place; a longer path is cut
        // short.
        std::strncpy(a.path, path.c_str(), sizeof a.path - 1);
        a.nameOffset = offset;
        std::strncpy(a.title, title.c_str(), sizeof a.title - 1);
        files.push_back(a);
    }
    // `tenths` is the size in tenths of a point, so 120 means 12 points. Weight and type flags are
    // set together: italic without bold gives weight 400 with the regular and italic flags.
    void ChooseFont(const char* face, int16_t tenths, bool bold, bool italic) {
        W16FontAnswer a{};
        std::strncpy(a.font.lfFaceName, face, LF_FACESIZE - 1);
        a.font.lfWeight = bold ? 700 : 400;
        a.font.lfItalic = italic;
        a.pointSize = tenths;
        a.fontType = uint16_t(SCREEN_FONTTYPE | (bold ? BOLD_FONTTYPE : REGULAR_FONTTYPE) |
                              (italic ? ITALIC_FONTTYPE : 0));
        fonts.push_back(a);
    }

  private:
    static std::optional<std::string> Opt(const char* s) {
        return s ? std::optional<std::string>(s) : std::nullopt;
    }
    // Records the request before looking for an answer, so cancelled dialogs are seen too. With an
    // empty queue it returns 0 and leaves `answer` untouched.
    static int OpenFile(void* user, const W16FileRequest* r, W16FileAnswer* answer) {
        auto* self = static_cast<ScriptedDialogs*>(user);
        self->fileRequests.push_back({r->owner, Opt(r->title), Opt(r->initialDir),
                                      Opt(r->defaultExt), r->fileName,
                                      r->filter ? std::string(r->filter, r->filterBytes) : "",
                                      r->filter != nullptr, r->filterIndex, r->flags});
        if (self->files.empty()) return 0;
        *answer = self->files.front();
        self->files.pop_front();
        return 1;
    }
    static int ChooseColorAnswer(void* user, const W16ColorRequest* r, uint32_t* color) {
        auto* self = static_cast<ScriptedDialogs*>(user);
        self->colorRequests.push_back(*r);
        if (self->colors.empty()) return 0;
        *color = self->colors.front();
        self->colors.pop_front();
        return 1;
    }
    static int ChooseFontAnswer(void* user, const W16FontRequest* r, W16FontAnswer* answer) {
        auto* self = static_cast<ScriptedDialogs*>(user);
        self->fontRequests.push_back(*r);
        if (self->fonts.empty()) return 0;
        *answer = self->fonts.front();
        self->fonts.pop_front();
        return 1;
    }
};
