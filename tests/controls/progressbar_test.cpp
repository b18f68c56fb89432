/*
 * Checks Xp_ProgressBar by reading rows of its back buffer as strings of one letter per pixel and
 * comparing them with expected rows. BarHost shows a 200 x 16 bar. scan classifies pixels against
 * trackColor and each block picture, and expect, blocksUpTo and blocksOnly build the expected
 * rows. The tests cover the continuous and moving styles, an empty range, refused out-of-range
 * values and the message box each raises, and saving and loading through PropertyBag.
 */
#include <functional>
#include <tuple>

#include <QTest>
#include <gtest/gtest.h>

#include "controls/Messages.h"
#include "controls/PropertyBag.h"
#include "controls/Xp_ProgressBar.h"
#include "platform/MsgBox.h"

using controls::PropertyBag;
using controls::Xp_ProgressBar;

namespace {

// A 200 x 16 bar in a shown window.
struct BarHost {
  QWidget host;
  Xp_ProgressBar* bar;
  // The host waits until the window is exposed, so each test reads the back buffer of a shown bar.
  BarHost() {
    host.resize(240, 40);
    bar = new Xp_ProgressBar(&host);
    bar->setGeometry(10, 10, 200, 16);
    host.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
  }
};

// Row 7 of the bar, one letter per pixel: 'F' frame, '.' empty track,
// '0', '1', '2' the blocks of the look, '?' anything else.
std::string scan(const Xp_ProgressBar& bar, int y = 7) {
  const QImage& img = bar.backBuffer();
  std::string out;
  for (int x = 0; x < img.width(); ++x) {
    // Alpha is forced to 0xFF on both sides of every comparison, so only the colour channels
    // count.
    const QRgb p = img.pixel(x, y) | 0xFF000000u;
    char c = '?';
    // The outer three columns at each end are marked as frame by position alone, whatever their
    // colour.
    if (x < 3 || x >= img.width() - 3) c = 'F';
    else if (p == (Xp_ProgressBar::trackColor() | 0xFF000000u)) c = '.';
    // Block pictures are matched by their top-left pixel only. A later index overwrites an earlier
    // match, so if two pictures share that colour the higher digit wins.
    for (int e = 0; e < 3; ++e)
      if (x >= 3 && x < img.width() - 3 && p == (bar.blockPicture(e).pixel(0, 0) | 0xFF000000u)) c = char('0' + e);
    out += c;
  }
  return out;
}

// The expected row: frame, empty track, and the given runs [from, to] of a letter.
std::string expect(std::initializer_list<std::tuple<int, int, char>> runs) {
  // The row starts as 200 empty-track letters, with the three frame columns at each end of the
  // 200-pixel bar.
  std::string s(200, '.');
  for (int x : {0, 1, 2, 197, 198, 199}) s[x] = 'F';
  for (auto [from, to, c] : runs)
    for (int x = from; x <= to; ++x) s[x] = c;
  return s;
}

// Only where the blocks are: the rows above and below the track's middle
// also show the frame picture's inner shade.
std::string blocksOnly(std::string row) {
  for (char& c : row)
    if (c != '2') c = '-';
  return row;
}

// Blocks are 8 pixels wide on a 10-pixel pitch from x 4. A lastStart of 94 gives ten blocks
// covering 4 to 101, and a lastStart of 4 gives one.
std::string blocksUpTo(int lastStart) {
  std::string s = expect({});
  for (int x = 4; x <= lastStart; x += 10)
    for (int i = 0; i < 8; ++i) s[x + i] = '2';
  return s;
}

TEST(ProgressBar, ContinuousStyleFillsInProportionToValue) {
  // A full bar is 19 whole blocks, the last starting at 184, plus a 3-pixel part block at 194 to
  // 196 that ends where the frame begins.
  std::string full = blocksUpTo(184);
  for (int x = 194; x <= 196; ++x) full[x] = '2';
  struct Case {
    const char* name;
    std::vector<int> values;
    int max;
    std::string row;
  };
  std::vector<int> units;
  for (int v = 1; v <= 100; ++v) units.push_back(v);
  // Only value against max matters here, even for a range near the top of a 32-bit int. Lowering
  // 80 to 30 leaves the six blocks of 30 and no trace of 80.
  const std::vector<Case> cases = {
      {"0", {0}, 100, expect({})},
      {"50", {50}, 100, blocksUpTo(94)},
      {"50 then 100", {50, 100}, 100, full},
      {"unit steps", units, 100, full},
      {"500 of 1000", {500}, 1000, blocksUpTo(94)},
      {"half of a 32-bit range", {1000000000}, 2000000000, blocksUpTo(94)},
      {"80 then 30", {80, 30}, 100, blocksUpTo(54)},
  };
  for (const auto& c : cases) {
    BarHost h;
    h.bar->setMax(c.max);
    for (int v : c.values) h.bar->setValue(v);
    EXPECT_EQ(scan(*h.bar), c.row) << c.name;
    // Rows 3 and 12 are the top and bottom edges of the blocks, where the frame shade also shows,
    // so only block-2 columns are compared there.
    EXPECT_EQ(blocksOnly(scan(*h.bar, 3)), blocksOnly(c.row)) << c.name << ", top row of the blocks";
    EXPECT_EQ(blocksOnly(scan(*h.bar, 12)), blocksOnly(c.row)) << c.name << ", bottom row of the blocks";
  }
}

// In the default style, values 1 and 2 out of 100 draw no block, and 3 draws the first block at 4
// to 11.
TEST(ProgressBar, FirstUnitBlockAppearsAtThree) {
  BarHost h;
  h.bar->setValue(1);
  h.bar->setValue(2);
  EXPECT_EQ(scan(*h.bar), expect({}));
  h.bar->setValue(3);
  EXPECT_EQ(scan(*h.bar), blocksUpTo(4));
}

// Style 1 draws 4-pixel pieces from block pictures 0, 1 and 2 instead of a fill. At 50 the group
// starts 5 pixels further on and has five pieces. At 100 the track is empty.
TEST(ProgressBar, MovingStyleAdvancesAGroupOfThree) {
  BarHost h;
  h.bar->setStyle(1);
  h.bar->setValue(0);
  EXPECT_EQ(scan(*h.bar), expect({{4, 7, '0'}, {14, 17, '1'}, {24, 27, '2'}}));
  h.bar->setValue(50);
  EXPECT_EQ(scan(*h.bar), expect({{9, 12, '0'}, {14, 17, '1'}, {19, 22, '1'}, {24, 27, '2'}, {29, 32, '2'}}));
  h.bar->setValue(100);
  EXPECT_EQ(scan(*h.bar), expect({}));
}

// Max 0 with value 0 is an empty range, and the bar still draws a plain empty track.
TEST(ProgressBar, EmptyRangeDrawsAnEmptyTrack) {
  BarHost h;
  h.bar->setMax(0);
  h.bar->setValue(0);
  EXPECT_EQ(scan(*h.bar), expect({}));
}

TEST(ProgressBar, OutOfRangeValuesAreRefusedWithABox) {
  // Each key is wrapped in angle brackets, so every prompt shows which message key was used and
  // the bound appended after it.
  controls::setMessageLookup([](std::string_view key) { return "<" + std::string(key) + ">"; });
  using Act = std::function<void(Xp_ProgressBar&)>;
  struct Case {
    const char* name;
    Act setup;
    Act act;
    std::string prompt;
  };
  const Act nothing = [](Xp_ProgressBar&) {};
  const Case cases[] = {
      {"Value 101", nothing, [](Xp_ProgressBar& b) { b.setValue(101); }, "<MSG_SMALLER>100"},
      {"Value below Min", [](Xp_ProgressBar& b) { b.setMin(30); }, [](Xp_ProgressBar& b) { b.setValue(29); },
       "<MSG_LARGER>30"},
      {"Min -1", nothing, [](Xp_ProgressBar& b) { b.setMin(-1); }, "<MSG_GREATER>"},
      {"Max 5 with Min 10", [](Xp_ProgressBar& b) { b.setMin(10); }, [](Xp_ProgressBar& b) { b.setMax(5); },
       "<MSG_SMALLER>10"},
  };
  for (const auto& c : cases) {
    BarHost h;
    // Value 40 is set before each case's setup, so every refusal can be checked against a known
    // value.
    h.bar->setValue(40);
    c.setup(*h.bar);
    const std::string before = scan(*h.bar);
    const int min = h.bar->Min();
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
    int notices = 0;
    // Connected after setup, so only notices from the refused action are counted.
    QObject::connect(h.bar, &Xp_ProgressBar::propertyChanged, [&] { ++notices; });
    // One OK answer is queued for the single box that each action must raise.
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    c.act(*h.bar);
    ASSERT_EQ(platform::msgbox_test::Records().size(), 1u) << c.name;
    const auto& box = platform::msgbox_test::Records()[0];
    EXPECT_EQ(box.prompt, c.prompt) << c.name;
    EXPECT_EQ(box.title, "<MSG_ERROR_TITLE>") << c.name;
    EXPECT_EQ(box.buttons, 16) << c.name;
    EXPECT_EQ(notices, 0) << c.name;
    // A refused change leaves the value, min, max and drawn row as they were.
    EXPECT_EQ(h.bar->Value(), 40) << c.name;
    EXPECT_EQ(h.bar->Min(), min) << c.name;
    EXPECT_EQ(h.bar->Max(), 100) << c.name;
    EXPECT_EQ(scan(*h.bar), before) << c.name;
  }
  // The bracketing lookup is cleared so it does not reach later tests.
  controls::setMessageLookup(nullptr);
}

// With no table (or a table without the keys) each box is a whole sentence,
// not the bound alone or nothing at all.
TEST(ProgressBar, WithoutALookupTheBoxSaysWhatIsWrong) {
  using Act = std::function<void(Xp_ProgressBar&)>;
  // Each prompt is a whole sentence naming the limit and, where there is one, its bound. Each case
  // raises exactly one box.
  const struct {
    Act act;
    std::string prompt;
  } cases[] = {
      {[](Xp_ProgressBar& b) { b.setValue(101); }, "The value must not be greater than the maximum, 100."},
      {[](Xp_ProgressBar& b) {
         b.setMin(30);
         b.setValue(29);
       },
       "The value must not be smaller than the minimum, 30."},
      {[](Xp_ProgressBar& b) { b.setMin(101); }, "The minimum must not be greater than the maximum, 100."},
      {[](Xp_ProgressBar& b) { b.setMin(-1); }, "The minimum must not be smaller than 0."},
      {[](Xp_ProgressBar& b) {
         b.setMin(10);
         b.setMax(5);
       },
       "The maximum must not be smaller than the minimum, 10."},
  };
  // Both a default-constructed MessageLookup and one that returns empty strings must fall back to
  // these English sentences and the title Error.
  for (const auto& lookup :
       {controls::MessageLookup {}, controls::MessageLookup {[](std::string_view) { return std::string(); }}}) {
    controls::setMessageLookup(lookup);
    for (const auto& c : cases) {
      BarHost h;
      platform::msgbox_test::Reset();
      platform::msgbox_test::Enable(true);
      platform::msgbox_test::QueueAnswer(platform::vbOK);
      c.act(*h.bar);
      ASSERT_EQ(platform::msgbox_test::Records().size(), 1u) << c.prompt;
      EXPECT_EQ(platform::msgbox_test::Records()[0].prompt, c.prompt);
      EXPECT_EQ(platform::msgbox_test::Records()[0].title, "Error");
    }
  }
  controls::setMessageLookup(nullptr);
}

TEST(ProgressBar, SavedStateAndLooks) {
  Xp_ProgressBar fresh;
  PropertyBag saved;
  fresh.WriteProperties(saved);
  // A fresh bar writes nothing, so only properties changed from their defaults are saved.
  EXPECT_TRUE(saved.empty());

  int notices = 0;
  Xp_ProgressBar loaded;
  QObject::connect(&loaded, &Xp_ProgressBar::propertyChanged, [&] { ++notices; });
  PropertyBag bag;
  bag.writeLong("Max", 50);
  loaded.ReadProperties(bag);
  // Reading a bag that holds one key emits exactly one notice.
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(loaded.ProgressLook(), 0);
  EXPECT_EQ(loaded.Max(), 50);
  // With no ProgressLook key the look is 0, and the block pictures come from look 0.
  EXPECT_EQ(loaded.blockPicture(2), Xp_ProgressBar::lookPicture(0, 2));

  loaded.setProgressLook(3);
  EXPECT_EQ(loaded.blockPicture(2), Xp_ProgressBar::lookPicture(3, 2));
  // Look 8 keeps look 3's pictures, yet it is stored and saved as 8.
  loaded.setProgressLook(8);
  EXPECT_EQ(loaded.blockPicture(2), Xp_ProgressBar::lookPicture(3, 2));
  PropertyBag again;
  loaded.WriteProperties(again);
  // Only Max and ProgressLook differ from their defaults, so only these two are written, in this
  // order.
  EXPECT_EQ(again.keys(), (std::vector<std::string> {"Max", "ProgressLook"}));
  EXPECT_EQ(again.readLong("ProgressLook", 0), 8);
}

}  // namespace
