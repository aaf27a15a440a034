/*
 * Drives the About section, its contact links and the brand lockup with real ImGui frames but no
 * screen, then reads the log of drawn items to see what appeared and where. The link rules are
 * checked as plain function calls. The section tests share a fixture whose fields are the
 * section's inputs and outputs: a test changes a field, draws frames, and looks at the items, the
 * colours or the links that were opened. The lockup test draws its own panel, because it also
 * needs a window that records the textures made for it.
 */
#include "ui/about_section.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "../app/frame_test_support.h"
#include "app.h"
#include "app_main.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

TEST(AboutSection, ContactLinksQualifyOnlyWhenSafeAndWellFormed) {
    struct Case {
        const char* kind;
        const char* value;
        std::optional<std::string> link;
    };
    // The telephone rows show the cleaning: blanks, brackets and dashes go and a leading plus
    // stays, so " (022) 4000-1234 " becomes 02240001234. The length is judged after that, so "+12
    // 34" counts as the five characters "+1234" and is refused. A letter left among the digits
    // refuses the whole value instead of being dropped.
    const Case cases[] = {
        {"tel", "+91 98765 43210", "tel:+919876543210"},
        {"tel", " (022) 4000-1234 ", "tel:02240001234"},
        {"tel", "+12 34", std::nullopt},  // five characters after cleaning
        {"tel", "+91 98x65 43210", std::nullopt},
        {"tel", "++++++", std::nullopt},
        {"mailto", " support@example.com ", "mailto:support@example.com"},
        {"mailto", "a@b@example.com", std::nullopt},
        {"mailto", "support@localhost", std::nullopt},
        {"mailto", "sup port@example.com", std::nullopt},
        {"web", "https://example.com/manual", "https://example.com/manual"},
        {"web", "http://example.com:8080/?q=1#top", "http://example.com:8080/?q=1#top"},
        {"web", "example.com", std::nullopt},
        {"web", "https://", std::nullopt},
        {"web", "https://bad_host.com/", std::nullopt},
        {"web", "https://example.com/\"onclick", std::nullopt},
        {"web", "https://example.com/<script>", std::nullopt},
        {"web", "https://example.com/a b", std::nullopt},
        {"", "Acme Traders", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contact_link_target(c.kind, c.value), c.link) << c.kind << " " << c.value;
    }
    // Empty text does not count as plain, and an @ is refused here even though one is needed in a
    // mail address.
    EXPECT_FALSE(is_plain_link_text(""));
    EXPECT_TRUE(is_plain_link_text("a.b_c+d-9"));
    EXPECT_FALSE(is_plain_link_text("a@b"));
}

// Holds everything one draw of the section reads or writes, so state carries over from frame to
// frame as it would in the application.
struct AboutFixture {
    test::HeadlessUi ui;
    Brand brand;
    JobSlot<UpdateOutcome> job;
    std::optional<UpdateInfo> installed;
    std::string status;
    bool status_error = false;
    AboutContacts contacts;
    // Written by the section when a button is pressed. The fixture does not clear them between
    // frames.
    bool restart = false, check = false;
    // Collects the links handed to the callback, so a click is recorded and nothing is launched.
    std::vector<std::string> opened;
    // Three different colours, so that finding one of them in a frame tells which role the text
    // was drawn in.
    ImU32 muted = IM_COL32(1, 2, 3, 255), good = IM_COL32(4, 5, 6, 255),
          bad = IM_COL32(7, 8, 9, 255);

    void draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 500));
        ImGui::Begin("about", nullptr, ImGuiWindowFlags_NoDecoration);
        // The input is filled by position, and the three colours have the same type: swapping two
        // of them would still compile and would make the colour checks test the wrong role.
        AboutSectionInput in{brand, job,  installed, status,  status_error,
                             muted, good, bad,       contacts};
        draw_about_section(in, restart, check,
                           [this](const std::string& link) { opened.push_back(link); });
        ImGui::End();
    }
    // Several frames by default, because ImGui lays some things out from sizes measured in the
    // frame before.
    void frames(int n = 3) {
        for (int i = 0; i < n; ++i) ui.frame([this] { draw(); });
    }
};

TEST(AboutSection, HeadingVersionAndUpdateState) {
    AboutFixture f;
    f.frames();
    auto about = f.ui.find("About");
    auto version = f.ui.find("KROVE version 1.0.0-alpha.2");
    ASSERT_TRUE(about && version);
    EXPECT_LT(about->max_y, version->max_y);
    auto check = f.ui.find("Check for updates");
    ASSERT_TRUE(check);
    // The window is 700 wide and starts at 0, so 500 lies well into its right part.
    EXPECT_GT(check->min_x, 500) << "the update control sits at the right";
    EXPECT_FALSE(f.ui.find("about_grid"));

    // An installed update with empty notes: its line and "Restart now" only.
    f.installed = UpdateInfo{"1.0.1", "", 0, "", ""};
    // Set together with the installed update to show that the update wins: the status text must
    // stay hidden.
    f.status = "Up to date";
    f.frames();
    auto line = f.ui.find("Version 1.0.1 is installed. Restart to use it, or it starts next time.");
    ASSERT_TRUE(line);
    EXPECT_TRUE(f.ui.find("Restart now"));
    EXPECT_FALSE(f.ui.find("Check for updates"));
    EXPECT_FALSE(f.ui.find("Up to date"));
    EXPECT_TRUE(f.ui.drew_colour(f.good));
    // Counted while the notes are empty. Filling them in must add exactly one item, which shows
    // that empty notes leave no item behind.
    const size_t without_notes = f.ui.items().size();
    f.installed->notes = "Faster imports";
    f.frames();
    EXPECT_TRUE(f.ui.find("Faster imports"));
    EXPECT_EQ(f.ui.items().size(), without_notes + 1);
    EXPECT_TRUE(f.ui.click("Restart now", [&] { f.draw(); }));
    EXPECT_TRUE(f.restart);

    // A status: in bad when it is an error, else muted.
    f.installed.reset();
    // The installed update has to be cleared first, since it hides the status line.
    f.status = "Update not checked: offline";
    f.status_error = true;
    f.frames();
    EXPECT_TRUE(f.ui.find(f.status));
    EXPECT_TRUE(f.ui.drew_colour(f.bad));
    f.status_error = false;
    f.frames();
    EXPECT_FALSE(f.ui.drew_colour(f.bad));
}

TEST(AboutSection, ContactTableShowsOnlyFilledRowsAndOpensLinksWithoutWaiting) {
    AboutFixture f;
    f.frames();
    // A copy, because later frames replace the log. It marks where the section ends without
    // contacts, and the table must start at least 10 below that.
    auto last_empty = f.ui.items().back();
    EXPECT_TRUE(about_rows(f.contacts).empty()) << "the repository's build has no contacts";
    EXPECT_TRUE(about_rows(build_about_contacts()).empty());

    f.contacts.company = "Acme Traders";
    f.contacts.support_email = "a@b@example.com";
    f.contacts.support_mobile = "+91 98765 43210";
    f.contacts.user_manual = "https://example.com/manual";
    const auto rows = about_rows(f.contacts);
    // Four of the five contacts are filled. The empty website takes no row, so the manual moves up
    // to index 3.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].label, "Company");
    EXPECT_FALSE(rows[0].link);
    EXPECT_FALSE(rows[1].link) << "two @ signs: plain text";
    EXPECT_EQ(rows[2].link, "tel:+919876543210");
    EXPECT_EQ(rows[3].label, "User manual");
    f.frames();
    auto company = f.ui.find("Acme Traders");
    ASSERT_TRUE(company);
    EXPECT_GE(company->min_y, last_empty.max_y + 10);
    EXPECT_FALSE(f.ui.find("Website"));

    EXPECT_TRUE(f.ui.click("a@b@example.com", [&] { f.draw(); }));
    EXPECT_TRUE(f.opened.empty()) << "plain text opens nothing";
    EXPECT_TRUE(f.ui.click("+91 98765 43210", [&] { f.draw(); }));
    // Comparing the whole list also proves that the link was opened once, not once per frame.
    EXPECT_EQ(f.opened, std::vector<std::string>{"tel:+919876543210"});
}

// A window that can make textures, and one whose lockups do not decode.
TEST(AboutSection, LockupLoadsPerLookOnFirstUseAndFallsBackForGood) {
    test::HeadlessUi ui;
    test::RecordingWindow window;
    Brand brand;
    brand.tagline = "Books for Indian traders";
    brand.light_lockup_png = std::string(embedded::brand_lockup_light_png);
    brand.dark_lockup_png = std::string(embedded::brand_lockup_dark_png);
    uint8_t theme = THEME_LIGHT;
    auto panel = [&] {
        sync_theme(theme, nullptr);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // The padding of 12 on each side leaves 248 - 24 = 224 for the image, the width expected
        // below.
        ImGui::SetNextWindowSize(ImVec2(248, 600));
        // Pushed before Begin, which reads the padding, and popped after End to keep the style
        // stack balanced.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
        ImGui::Begin("nav", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_brand_lockup(brand, &window);
        ImGui::End();
        ImGui::PopStyleVar();
    };
    ui.frame(panel);
    ASSERT_EQ(window.textures.size(), 1u);
    EXPECT_EQ(window.textures[0].first, "brand-lockup-light");
    EXPECT_EQ(window.textures[0].second.width, 896);
    auto image = ui.find("brand_lockup");
    ASSERT_TRUE(image);
    // The 896-pixel image is drawn at a quarter of its width, and its height must shrink in
    // proportion.
    EXPECT_NEAR(image->max_x - image->min_x, 224, 1);
    EXPECT_NEAR(image->max_y - image->min_y, 85, 1);

    theme = THEME_DARK;
    ui.frame(panel);
    ASSERT_EQ(window.textures.size(), 2u);
    EXPECT_EQ(window.textures[1].first, "brand-lockup-dark");
    EXPECT_EQ(brand.light_lockup.state, LockupTexture::State::Loaded);
    // Back to the first look for two frames: a new texture here would mean that switching looks
    // decodes again.
    theme = THEME_LIGHT;
    ui.frame(panel);
    ui.frame(panel);
    EXPECT_EQ(window.textures.size(), 2u) << "each look's texture is kept";

    // The copy brings the loaded state along, so that state is reset too. Otherwise the bad bytes
    // would never be tried.
    Brand broken = brand;
    broken.light_lockup = {};
    broken.light_lockup_png = "not a png";
    // Does not set the theme itself. It relies on the light look left by the last panel frame,
    // since only the light image is broken.
    auto broken_panel = [&] {
        ImGui::Begin("nav2");
        draw_brand_lockup(broken, &window);
        ImGui::End();
    };
    ui.frame(broken_panel);
    EXPECT_EQ(broken.light_lockup.state, LockupTexture::State::Failed);
    broken.light_lockup_png = brand.light_lockup_png;  // never decoded again
    // With good bytes back in place, only the remembered failure can keep the image from loading.
    for (int i = 0; i < 3; ++i) ui.frame(broken_panel);
    EXPECT_EQ(window.textures.size(), 2u);
    EXPECT_FALSE(ui.find("brand_lockup"));
    auto name = ui.find("KROVE");
    auto tagline = ui.find("Books for Indian traders");
    auto mark = ui.find("brand_mark");
    ASSERT_TRUE(name && tagline && mark);
    EXPECT_GT(name->min_x, mark->max_x);
    EXPECT_NEAR(tagline->min_y, name->max_y, 0.5) << "no spacing between name and tagline";
}

}  // namespace
}  // namespace qm
