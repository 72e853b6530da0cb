/*
 * Runs the recordings clean-up, the argument picker and the menu against real directories and
 * plain values, with a null app handle where one is needed. The clean-up is driven three times on
 * one temporary tree, so each step starts from what the last one left. The menu is first flattened
 * to text and compared as a whole, then its events are fired while a recording callback takes the
 * browser's place.
 */
#include "app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "menu.hpp"

namespace fs = std::filesystem;

TEST(Recordings, DeletedWithoutFollowingLinksOut) {
  // The process id keeps two runs on one machine from sharing a tree; the removal below clears
  // what a stopped run with the same id left.
  auto base = fs::temp_directory_path() / ("marvek-data-" + std::to_string(::getpid()));
  fs::remove_all(base);
  auto outside = base / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  auto data = base / "data";
  fs::create_directories(data / "recordings" / "nested");
  std::ofstream(data / "recordings" / "a.mp3") << "x";
  std::ofstream(data / "recordings" / "nested" / "b.mp3") << "y";
  // A removal that followed this link would delete keep.txt, which lies outside data.
  fs::create_directory_symlink(outside, data / "recordings" / "link");

  app::delete_recordings(nimbo::Result<fs::path>(data));
  EXPECT_FALSE(fs::exists(data / "recordings"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // "recordings" itself a link: the link goes, its target stays.
  fs::create_directory_symlink(outside, data / "recordings");
  app::delete_recordings(nimbo::Result<fs::path>(data));
  // symlink_status looks at the link itself; a plain exists would follow it and report a dangling
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "recordings")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // Nothing there: nothing happens.
  app::delete_recordings(nimbo::Result<fs::path>(data));
  fs::remove_all(base);
}

TEST(FirstArgument, TheFirstAfterTheProgramOrEmpty) {
  EXPECT_EQ(app::first_argument({"marvek"}), "");
  EXPECT_EQ(app::first_argument({"marvek", "brelo://x", "y"}), "brelo://x");
  EXPECT_EQ(app::first_argument({"marvek", ""}), "");
}

TEST(Menu, ModelInOrder) {
  auto m = app::menu::build_menu();
  std::vector<std::string> flat;
  for (const auto& sub : m.submenus) {
    flat.push_back("[" + sub.title + "]");
    for (const auto& item : sub.items) {
      switch (item.kind) {
        case nimbo::MenuItem::Kind::Custom: flat.push_back(item.id + "=" + item.title); break;
        case nimbo::MenuItem::Kind::Separator: flat.push_back("-"); break;
        case nimbo::MenuItem::Kind::Native: flat.push_back("native " + std::to_string(int(item.native))); break;
        case nimbo::MenuItem::Kind::Submenu: flat.push_back("submenu"); break;
      }
    }
  }
  using N = nimbo::NativeItem;
  // Native items are compared by enum number, so this must build the same text as the loop above.
  auto n = [](N x) { return "native " + std::to_string(int(x)); };
  std::vector<std::string> expected = {"[About]", n(N::About), "-", n(N::Quit),
                                       "[File]", "new_consultation=New Consultation",
                                       "[Edit]", n(N::Undo), n(N::Redo), "-", n(N::Cut), n(N::Copy), n(N::Paste), "-",
                                       n(N::SelectAll), "-", n(N::Hide), n(N::HideOthers),
                                       "[Help]", "report_issue=Report an Issue", "feedback=Give Feedback", "faqs=FAQs"};
  EXPECT_EQ(flat, expected);
  EXPECT_EQ(m.submenus[0].items[0].title, "MARVEK");
}

TEST(Menu, HelpItemsOpenPagesOthersPrint) {
  std::mutex mu;
  std::vector<std::string> opened;
  std::condition_variable cv;
  app::menu::set_browser_opener([&](const std::string& url) {
    std::lock_guard lock(mu);
    opened.push_back(url);
    cv.notify_all();
  });
  EXPECT_EQ(app::menu::help_page("report_issue"), app::menu::help_page("feedback"));
  EXPECT_NE(app::menu::help_page("faqs").find("/faqs/"), std::string::npos);
  EXPECT_NE(app::menu::help_page("feedback").find("/feedback/"), std::string::npos);

  nimbo::AppHandle none(nullptr);
  testing::internal::CaptureStdout();
  app::menu::handle_menu_event(none, "new_consultation");
  app::menu::handle_menu_event(none, "faqs");
  app::menu::handle_menu_event(none, "faqs");
  // Only the item without a help page prints; the two faqs events leave stdout untouched.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unhandled menu event: new_consultation\n");
  // The wait allows for an opener called from another thread, and both faqs events must reach it.
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return opened.size() == 2; }));
  EXPECT_EQ(opened[0], app::menu::help_page("faqs"));
  // The callback holds references to this test's locals, so it is taken out before they go.
  app::menu::set_browser_opener(nullptr);
}
