// The store's rules on a scripted window: restore, the notices, the close request and the
// table written at exit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scripted_window.h"
#include "window_state/store.h"

namespace kestol::window_state {
namespace {

using testing::Notice;
using testing::ScriptedWindow;

// Hands the window's waiting notices to the store, as the event loop does after an action.
void deliver(Store& store, ScriptedWindow& window) {
  auto notices = std::move(window.notices);
  window.notices.clear();
  for (const Notice& notice : notices) {
    if (notice.kind == Notice::Kind::Moved)
      store.moved(window, notice.position);
    else
      store.resized(window, notice.size);
  }
}

constexpr PlacementRecord NORMAL{1000, 700, 200, 150, 0, 0, false, true, true, false};

TEST(StoreTest, AFirstRunRecordsTheWindowAsItWasCreated) {
  for (const PlacementTable& table : {PlacementTable{}, PlacementTable{{"main", {}}}}) {
    Store store;
    store.load(table);
    ScriptedWindow window;
    ASSERT_TRUE(store.window_created(window));
    EXPECT_TRUE(window.actions.empty()) << "the window is left where it was created";
    EXPECT_EQ(store.table().at("main"),
              (PlacementRecord{1280, 820, 320, 130, 0, 0, false, true, true, false}));
  }
}

TEST(StoreTest, PutsTheWindowBackWhereItsRecordSays) {
  struct Case {
    const char* name;
    PlacementRecord record;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"normal",
       NORMAL,
       {"set_outer_position 200,150", "set_inner_size 1000x700", "set_fullscreen false"}},
      {"maximised: back to where it was before",
       {1000, 700, 0, 0, 200, 150, true, true, true, false},
       {"set_outer_position 200,150", "set_inner_size 1000x700", "maximize",
        "set_fullscreen false"}},
      {"full screen: likewise",
       {1000, 700, 0, 0, 200, 150, false, true, true, true},
       {"set_outer_position 200,150", "set_inner_size 1000x700", "set_fullscreen true"}},
      {"on the monitor to the left",
       {1000, 700, -1200, 100, 0, 0, false, true, true, false},
       {"set_outer_position -1200,100", "set_inner_size 1000x700", "set_fullscreen false"}},
      {"no size to give",
       {0, 700, 200, 150, 0, 0, false, true, true, false},
       {"set_outer_position 200,150", "set_fullscreen false"}},
  };
  for (const Case& test : cases) {
    Store store;
    store.load({{"main", test.record}});
    ScriptedWindow window;
    ASSERT_TRUE(store.window_created(window)) << test.name;
    EXPECT_EQ(window.actions, test.actions) << test.name;
    EXPECT_EQ(store.table().at("main"), test.record) << test.name;
  }
}

TEST(StoreTest, ARecordOnNoMonitorOpensCentredOnThePrimaryMonitorKeepingItsSize) {
  // Monitors: the primary at 0,0 1920x1080 (work area 1920x1040), another at -1280,0 1280x1024.
  struct Case {
    const char* name;
    PlacementRecord record;
    std::string position;  // "" when the recorded one is used
    std::string size;
  };
  const std::vector<Case> cases = {
      {"far away", {1000, 700, 5000, 5000, 0, 0, false, true, true, false}, "460,170", "1000x700"},
      {"larger than the room there",
       {2500, 1200, 5000, 5000, 0, 0, false, true, true, false},
       "0,0",
       "1920x1040"},
      {"above every monitor",
       {1000, 700, 100, -701, 0, 0, false, true, true, false},
       "460,170",
       "1000x700"},
      {"just past the right edge",
       {1000, 700, 1920, 100, 0, 0, false, true, true, false},
       "460,170",
       "1000x700"},
      {"only the top left corner on a monitor",
       {1000, 700, 1919, 1079, 0, 0, false, true, true, false},
       "",
       "1000x700"},
      {"only the top right corner",
       {1000, 700, -1500, 1023, 0, 0, false, true, true, false},
       "",
       "1000x700"},
      {"only the bottom left corner",
       {1000, 700, 1919, -699, 0, 0, false, true, true, false},
       "",
       "1000x700"},
      {"only the bottom right corner",
       {1000, 700, -2280, -699, 0, 0, false, true, true, false},
       "",
       "1000x700"},
  };
  for (const Case& test : cases) {
    Store store;
    store.load({{"main", test.record}});
    ScriptedWindow window;
    ASSERT_TRUE(store.window_created(window)) << test.name;
    const std::string position =
        test.position.empty() ? fmt::format("{},{}", test.record.x, test.record.y) : test.position;
    EXPECT_EQ(window.actions,
              (std::vector<std::string>{"set_outer_position " + position,
                                        "set_inner_size " + test.size, "set_fullscreen false"}))
        << test.name;
  }

  // Maximised on a monitor that is gone: centred at its size, and maximised again.
  Store store;
  store.load({{"main", {1000, 700, -3000, 0, -3000, 40, true, true, true, false}}});
  ScriptedWindow window;
  ASSERT_TRUE(store.window_created(window));
  EXPECT_EQ(window.actions,
            (std::vector<std::string>{"set_outer_position 460,170", "set_inner_size 1000x700",
                                      "maximize", "set_fullscreen false"}));
}

TEST(StoreTest, AFailingStepEndsTheRestoreAndTheRecordStays) {
  for (std::string failing :
       {"monitors", "set_outer_position", "set_inner_size", "maximize", "set_fullscreen"}) {
    Store store;
    store.load({{"main", {1000, 700, 0, 0, 200, 150, true, true, true, false}}});
    ScriptedWindow window;
    window.failing = {failing};
    EXPECT_FALSE(store.window_created(window)) << failing;
    for (const std::string& action : window.actions)
      EXPECT_NE(action.substr(0, failing.size()), failing);
    EXPECT_EQ(store.table().at("main").prev_x, 200) << failing;
  }
  // Without a record, a failing query stores nothing but the empty record.
  Store store;
  ScriptedWindow window;
  window.failing = {"outer_position"};
  EXPECT_FALSE(store.window_created(window));
  EXPECT_TRUE(store.table().at("main").empty());
}

TEST(StoreTest, NoticesKeepTheRecordCurrent) {
  Store store;
  store.load({{"main", NORMAL}});
  ScriptedWindow window;
  ASSERT_TRUE(store.window_created(window));
  deliver(store, window);

  window.move_to({300, 250});
  window.resize_to({1100, 750});
  deliver(store, window);
  EXPECT_EQ(store.table().at("main"),
            (PlacementRecord{1100, 750, 300, 250, 200, 150, false, true, true, false}));

  // Maximised: the position moves on and keeps where it was; the size stays the normal one.
  window.maximize();
  deliver(store, window);
  EXPECT_EQ(store.table().at("main"),
            (PlacementRecord{1100, 750, 0, 0, 300, 250, false, true, true, false}));
  // A repeated notice of the same position is no move.
  store.moved(window, {0, 0});
  EXPECT_EQ(store.table().at("main").prev_x, 300);
  // Full screen on top of that changes nothing either.
  window.set_fullscreen(true);
  deliver(store, window);
  EXPECT_EQ(store.table().at("main"),
            (PlacementRecord{1100, 750, 0, 0, 300, 250, false, true, true, false}));
  window.set_fullscreen(false);
  window.unmaximize();
  deliver(store, window);
  EXPECT_EQ(store.table().at("main"),
            (PlacementRecord{1100, 750, 300, 250, 0, 0, false, true, true, false}));

  // Minimised (parked off the screen, as Windows does): nothing of it is kept.
  window.minimize();
  deliver(store, window);
  window.unminimize();
  deliver(store, window);
  EXPECT_EQ(store.table().at("main"),
            (PlacementRecord{1100, 750, 300, 250, 0, 0, false, true, true, false}));

  // A resize to nothing is kept as it came; a query that fails counts as no.
  store.resized(window, {0, 600});
  EXPECT_EQ(store.table().at("main").width, 0u);
  window.failing = {"is_maximized", "is_minimized", "is_fullscreen"};
  store.resized(window, {1200, 800});
  store.moved(window, {10, 20});
  EXPECT_EQ(store.table().at("main"),
            (PlacementRecord{1200, 800, 10, 20, 300, 250, false, true, true, false}));

  // Notices of a window without a record change nothing.
  ScriptedWindow other("other");
  store.moved(other, {1, 1});
  store.resized(other, {1, 1});
  store.close_requested(other);
  EXPECT_FALSE(store.table().contains("other"));
}

// Win32 reports a restore's moves and resizes before its calls return: those notices are the
// restore's own and are dropped.
TEST(StoreTest, NoticesDuringTheRestoreAreDropped) {
  const PlacementRecord record{1000, 700, 0, 0, 200, 150, true, true, true, false};
  Store store;
  store.load({{"main", record}});
  ScriptedWindow window;
  int seen = 0;
  window.on_notice = [&](const Notice& notice) {
    ++seen;
    if (notice.kind == Notice::Kind::Moved)
      store.moved(window, notice.position);
    else
      store.resized(window, notice.size);
  };
  ASSERT_TRUE(store.window_created(window));
  EXPECT_GT(seen, 0);
  EXPECT_EQ(store.table().at("main"), record);
  window.move_to({5, 5});
  window.maximize();
  EXPECT_EQ(store.table().at("main").prev_x, 5);
}

TEST(StoreTest, TheCloseRequestRecordsTheLastNormalPlacement) {
  struct Case {
    const char* name;
    std::function<void(ScriptedWindow&)> act;
    PlacementRecord expected;
  };
  const std::vector<Case> cases = {
      {"normal", [](ScriptedWindow&) {}, {1100, 750, 300, 250, 200, 150, false, true, true, false}},
      {"maximised",
       [](ScriptedWindow& window) { window.maximize(); },
       {1100, 750, 0, 0, 300, 250, true, true, true, false}},
      {"full screen",
       [](ScriptedWindow& window) { window.set_fullscreen(true); },
       {1100, 750, 0, 0, 300, 250, false, true, true, true}},
      {"minimised",
       [](ScriptedWindow& window) { window.minimize(); },
       {1100, 750, 300, 250, 200, 150, false, true, true, false}},
  };
  for (const Case& test : cases) {
    Store store;
    store.load({{"main", {1000, 700, 200, 150, 0, 0, false, false, false, false}}});
    ScriptedWindow window;
    ASSERT_TRUE(store.window_created(window));
    deliver(store, window);
    window.move_to({300, 250});
    window.resize_to({1100, 750});
    deliver(store, window);
    test.act(window);
    deliver(store, window);
    store.close_requested(window);
    PlacementRecord expected = test.expected;
    expected.visible = expected.decorated = false;  // as read, never changed
    EXPECT_EQ(store.table().at("main"), expected) << test.name;
  }
}

TEST(StoreTest, WritingRecordsOpenWindowsAndKeepsOtherLabels) {
  const PlacementRecord other{640, 480, 9, 9, 1, 1, false, false, true, false};
  Store store;
  store.load({{"other", other}, {"main", NORMAL}});
  ScriptedWindow window;
  ASSERT_TRUE(store.window_created(window));
  window.move_to({400, 300});  // the notice never arrives; the capture at writing sees it
  auto table = store.table_for_writing([&](std::string_view label) -> shell::Window* {
    return label == "main" ? &window : nullptr;
  });
  EXPECT_EQ(table.at("other"), other);
  EXPECT_EQ(table.at("main").x, 400);
}

// Restore, use without any change, close, write, read, restore again: the placement never
// moves, with the notices arriving after each action as on X11.
TEST(StoreTest, RestoreAndCaptureCyclesNeverDrift) {
  for (const PlacementRecord& start : {
           NORMAL,
           PlacementRecord{1000, 700, 0, 0, 200, 150, true, true, true, false},
           PlacementRecord{1000, 700, 0, 0, 200, 150, false, true, true, true},
           PlacementRecord{1000, 700, 0, 0, 200, 150, true, true, true, true},
           PlacementRecord{1000, 700, -1200, 100, -1200, 100, false, true, true, false},
       }) {
    PlacementTable table{{"main", start}};
    for (int cycle = 0; cycle < 20; ++cycle) {
      Store store;
      store.load(table);
      ScriptedWindow window;
      ASSERT_TRUE(store.window_created(window));
      deliver(store, window);
      store.close_requested(window);
      table = store.table_for_writing([](std::string_view) { return nullptr; });
      ASSERT_EQ(table.at("main"), start) << "cycle " << cycle;
    }
    // Leaving the maximised or full-screen state returns to the normal placement.
    Store store;
    store.load(table);
    ScriptedWindow window;
    ASSERT_TRUE(store.window_created(window));
    window.set_fullscreen(false);
    window.unmaximize();
    EXPECT_EQ(window.position, (shell::PhysicalPosition{
                                   start.maximized || start.fullscreen ? start.prev_x : start.x,
                                   start.maximized || start.fullscreen ? start.prev_y : start.y}));
    EXPECT_EQ(window.size, (shell::PhysicalSize{1000, 700}));
  }
}

}  // namespace
}  // namespace kestol::window_state
