#include "ui/home_screen.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>

#include "anim/anim.h"
#include "app.h"
#include "frame_update.h"
#include "platform/gui/widget_memory.h"
#include "support/book_builder.h"
#include "support/fake_file_dialogs.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/rubber_band.h"

namespace qm {
namespace {

// The home screen in its own data folder, with a file dialog that answers
// what the test says and a file manager that only records.
struct HomeFrames {
    // Comes before the app so that it is destroyed after it, and a book still open is closed
    // before its folder goes.
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    FrameContext ctx;
    // Shared with the frame context, so the test can still reach the requests and give answers
    // through its own pointer.
    std::shared_ptr<test::FakeFileDialogs> dialogs = std::make_shared<test::FakeFileDialogs>();
    std::vector<std::filesystem::path> folders_opened;

    HomeFrames() {
        app.title_refresh = false;
        ctx.file_dialogs = dialogs;
        // The callback holds this, so the object must stay where it was built and not be copied or
        // moved.
        ctx.services.open_folder = [this](const std::filesystem::path& folder) {
            folders_opened.push_back(folder);
        };
    }
    // The returned callback points back at this object and must not outlive it. The same callback
    // goes to ui.click, so that a click is handled by the full app update.
    std::function<void()> draw() {
        return [this] { update_app(app, ctx); };
    }
    // The step is the time in seconds that animations see pass per frame, a sixtieth unless the
    // test needs a certain moment.
    void frames(int n, double step = 1.0 / 60) {
        for (int i = 0; i < n; ++i) ui.frame(draw(), step);
    }
    bool shows(std::string_view label) const { return ui.find(label).has_value(); }
};

TEST(HomeScreen, ListsTheBooksFolderAndFollowsItFrameByFrame) {
    HomeFrames f;
    f.frames(2);
    EXPECT_TRUE(f.shows("No accounts yet — create one on the right."));
    EXPECT_TRUE(f.shows("Browse for an account file…"));
    EXPECT_TRUE(f.shows("Create account…"));
    EXPECT_TRUE(f.shows("Account files:"));
    EXPECT_TRUE(f.shows(resolve_books_folder().string()));

    // Books written while the screen shows are listed on the next frame:
    // the PAN masked in the name too, a book without PAN by its name, and a
    // file list_books cannot read by its stem.
    test::make_book(test::book_request("ABCPE1234F family", false, "ABCPE1234F"));
    {
        Book book = test::make_book(test::book_request("No Pan Holder", false, "ABCDE1234F"));
        // The book is created with a PAN and loses it by SQL. The block then closes the book
        // before the next frame lists it.
        test::run_sql(book.db, "UPDATE meta SET value='' WHERE key='pan'");
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the frame below reads the folder.
    std::ofstream(f.data.accounts() / "broken.qmk") << "not a database";
    f.frames(1);
    EXPECT_FALSE(f.shows("No accounts yet — create one on the right."));
    EXPECT_TRUE(f.shows("ABCPEXXXXF family  ·  PAN ABCPEXXXXF"));
    EXPECT_TRUE(f.shows("No Pan Holder"));
    EXPECT_TRUE(f.shows("broken"));
    // The unreadable file counts among the paths but not among the books, and its row is labelled
    // from the path alone.
    EXPECT_EQ(f.app.home_books.paths.size(), 3u);
    EXPECT_EQ(f.app.home_books.books.size(), 2u);

    // The row of the unreadable file reports open_book's error.
    ASSERT_TRUE(f.ui.click("broken", f.draw()));
    EXPECT_FALSE(f.app.book);
    // Opens the file a second time just to obtain the message, so the test does not depend on its
    // wording.
    const std::string error = open_book(f.data.accounts() / "broken.qmk").error();
    EXPECT_EQ(f.app.status_line, error);
    f.frames(1);
    EXPECT_TRUE(f.shows(error));

    // A listed book opens.
    ASSERT_TRUE(f.ui.click("ABCPEXXXXF family  ·  PAN ABCPEXXXXF", f.draw()));
    ASSERT_TRUE(f.app.book);
    // The mask is for display only; the opened book keeps its full name.
    EXPECT_EQ(f.app.book->name, "ABCPE1234F family");
}

TEST(HomeScreen, TheBookListIsReadAgainOnlyWhenTheListingChanges) {
    test::TempDataFolder data;
    HomeBookCache cache;
    // Only the path is kept. The book itself is a temporary and is closed at the end of this
    // statement.
    const std::filesystem::path path =
        test::make_book(test::book_request("Asha Rao", false, "ABCPR1234F")).path;
    refresh_home_books(cache);
    ASSERT_EQ(cache.books.size(), 1u);
    // The four digits of the PAN are masked: ABCPR1234F shows as ABCPRXXXXF.
    EXPECT_EQ(home_book_label(path, cache), "Asha Rao  ·  PAN ABCPRXXXXF");
    // A renamed book in the same listing keeps the name read before.
    {
        Book book = test::reopen(path);
        test::run_sql(book.db, "UPDATE meta SET value='Renamed' WHERE key='name'");
    }
    refresh_home_books(cache);
    // Only the name inside the file changed, not the listing, so the cache does not read the book
    // again.
    EXPECT_EQ(cache.books[0].name, "Asha Rao");
    test::make_book(test::book_request("Ravi Rao", false, "ABCPR5678K"));
    refresh_home_books(cache);
    ASSERT_EQ(cache.books.size(), 2u);
    // The second book changed the listing, which makes the cache read every book again, and the
    // new name of the first shows up.
    EXPECT_EQ(home_book_label(path, cache), "Renamed  ·  PAN ABCPRXXXXF");
    // A path the cache does not know falls back to the file name without its extension.
    EXPECT_EQ(home_book_label(data.accounts() / "gone.qmk", cache), "gone");
}

TEST(HomeScreen, TheFileDialogOpensTheChosenFileAndACancelChangesNothing) {
    HomeFrames f;
    f.frames(2);
    f.app.status_line = "Earlier message";

    ASSERT_TRUE(f.ui.click("Browse for an account file…", f.draw()));
    ASSERT_EQ(f.dialogs->requests.size(), 1u);
    // A copy, since the second click below adds to the list of requests.
    const FileDialogRequest asked = f.dialogs->requests[0];
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.filter_name, "KROVE account");
    EXPECT_EQ(asked.filter_extension, "qmk");
    // The window paints on while the dialog is open; a cancel changes nothing.
    f.frames(3);
    EXPECT_EQ(f.dialogs->requests.size(), 1u);
    // An empty answer stands for a cancel. It is picked up by the frames after it, so the checks
    // have to wait for them.
    f.dialogs->answer(std::nullopt);
    f.frames(2);
    EXPECT_EQ(f.app.status_line, "Earlier message");
    EXPECT_FALSE(f.app.book);
    EXPECT_FALSE(f.app.pan_prompt);

    const std::filesystem::path junk = f.data.path() / "elsewhere.qmk";
    std::ofstream(junk) << "definitely not SQLite, but long enough to be read as a header";
    ASSERT_TRUE(f.ui.click("Browse for an account file…", f.draw()));
    f.dialogs->answer(junk);
    f.frames(1);
    // A chosen file that is no database ends with open_book's own message in the status line and
    // no book open.
    EXPECT_EQ(f.app.status_line, open_book(junk).error());
    EXPECT_FALSE(f.app.book);

    // No dialog at all: nothing happens.
    f.ctx.file_dialogs = nullptr;
    f.app.status_line.clear();
    ASSERT_TRUE(f.ui.click("Browse for an account file…", f.draw()));
    EXPECT_TRUE(f.app.status_line.empty());
}

TEST(HomeScreen, CreateStartsTheWizardAndTheFolderLinkOpensTheFolder) {
    HomeFrames f;
    // Made before the wizard starts, because the wizard is expected to know the books already in
    // the folder.
    test::make_book(test::book_request("Asha Rao", false, "ABCPR1234F"));
    f.frames(2);
    ASSERT_TRUE(f.ui.click(resolve_books_folder().string(), f.draw()));
    ASSERT_EQ(f.folders_opened.size(), 1u);
    EXPECT_EQ(f.folders_opened[0], resolve_books_folder());

    ASSERT_TRUE(f.ui.click("Create account…", f.draw()));
    ASSERT_TRUE(f.app.account_wizard);
    EXPECT_TRUE(f.app.account_wizard->create_mode);
    ASSERT_EQ(f.app.account_wizard->known_books.size(), 1u);
    EXPECT_EQ(f.app.account_wizard->known_books[0].name, "Asha Rao");
    f.frames(1);
    EXPECT_FALSE(f.shows("Open an account")) << "the wizard is drawn alone";
}

TEST(HomeScreen, SwitchingToAccountsFadesItsCardsInOneAfterAnother) {
    HomeFrames f;
    f.app.home_section = HomeSection::Backup;
    // Half a second at the default step, longer than the 0.37 s the cards need, so nothing of an
    // earlier fade is left when the section changes.
    f.frames(30);
    f.app.home_section = HomeSection::Accounts;
    f.frames(1);  // the switch: both cards start hidden
    // Reads the alpha from the top byte of the label's colour. A label that was not drawn counts
    // as 0, the same as a hidden one.
    auto alpha = [&](std::string_view label) {
        return static_cast<float>((f.ui.colour_of(label).value_or(0) >> 24) & 0xFF) / 255;
    };
    EXPECT_LT(alpha("Open an account"), 0.01f);
    EXPECT_LT(alpha("Create an account"), 0.01f);
    // The expected curve: 0.32 s per card, clamped at both ends. After 0.05 s the share is 0.156,
    // and a cubic ease-out gives 1 - 0.844^3, about 0.40.
    auto eased = [](float t) { return ease_out_cubic(std::clamp(t / 0.32f, 0.0f, 1.0f)); };
    // 0.05 s in: the first card is on its way, the second starts now.
    f.frames(1, 0.05);
    EXPECT_NEAR(alpha("Open an account"), eased(0.05f), 0.01f);
    EXPECT_LT(alpha("Create an account"), 0.01f);
    // 0.2 s in: both fading, the second 0.05 s behind.
    f.frames(1, 0.15);
    EXPECT_NEAR(alpha("Open an account"), eased(0.2f), 0.01f);
    EXPECT_NEAR(alpha("Create an account"), eased(0.15f), 0.01f);
    // Both are in once 0.37 s have passed.
    f.frames(1, 0.17);
    // The steps add up to 0.05 + 0.15 + 0.17 = 0.37 s, the second card's delay of 0.05 s plus its
    // 0.32 s.
    EXPECT_NEAR(alpha("Open an account"), 1, 0.01f);
    EXPECT_NEAR(alpha("Create an account"), 1, 0.01f);
}

TEST(HomeScreen, TheHomeRubberBandPullsOnlyInsideTheAreaAndWithoutCtrl) {
    HomeFrames f;
    f.frames(3);
    const std::string key = home_section_key(HomeSection::Accounts);
    EXPECT_EQ(key, "home-Accounts");
    ImGuiID band = 0;
    // Needs a drawn frame, since the id is derived from the central window, which exists only from
    // then on. It reads the spring straight from the widget memory; no spring stored means no pull
    // so far, so it gives 0.
    auto stretch = [&] {
        // The band lives under the central panel's id.
        ImGuiWindow* central = ImGui::FindWindowByName("central");
        band = rubber_band_id(central->GetID("home"), key);
        const SpringState* s = widget_memory().find<SpringState>(salted_id(band, "stretch"));
        return s != nullptr ? s->value : 0.0f;
    };
    struct Case {
        float x, y;
        bool ctrl;
        bool pulls;
    };
    // The first two cases share a point inside the central panel and differ only in Ctrl; the
    // third lies left of the panel.
    const Case cases[] = {
        {700, 300, false, true}, {700, 300, true, false}, {100, 300, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " ctrl " << c.ctrl);
        f.ui.move_pointer(c.x, c.y);
        f.ui.hold_ctrl(c.ctrl);
        // 40 frames of wheel turned the same way push the band close to its limit. The stretch has
        // to end between 100 and 110, so it does not grow with each turn.
        for (int i = 0; i < 40; ++i) {
            f.ui.turn_wheel(2);
            f.frames(1);
        }
        if (c.pulls) {
            EXPECT_GT(stretch(), 100);
            EXPECT_LE(stretch(), 110);
        } else {
            EXPECT_EQ(stretch(), 0);
        }
        f.ui.hold_ctrl(false);
        // Two seconds without the wheel let the spring return to exactly 0, so that the next case
        // starts from rest.
        f.frames(120);
        EXPECT_EQ(stretch(), 0);
    }
}

}  // namespace
}  // namespace qm
