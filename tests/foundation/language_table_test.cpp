#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "foundation/modLanguages.h"
#include "language_support.h"

namespace {

using MessageTable = langtest::Fixture;

// The slots LoadDefaultMessages fills: the 56 messages, the 41 stored again,
// then the program's own.
const int kDefaultSlots = 97 + 99;

int UsedSlots() {
  int n = 0;
  for (const auto& s : App().Languages.Slots()) n += s.Used ? 1 : 0;
  return n;
}

struct TableCase {
  const char* what;
  bool defaults;                                            // LoadDefaultMessages first
  int fillTo;                                               // then fill dummy slots until this many are used (0: none)
  std::vector<std::pair<std::string, std::string>> stored;  // then these setMessage calls
  std::string ask;
  std::string expect;
  int used;
};

TEST_F(MessageTable, LooksUpTheFirstSlotOfAKey) {
  const TableCase cases[] = {
      {"defaults, key in lower case", true, 0, {}, "msg_paused", "Paused.  Click OK to continue.", kDefaultSlots},
      {"key the table never holds", true, 0, {}, "MSG_TITLELANGUAGE", "", kDefaultSlots},
      {"a text that begins with a blank", true, 0, {}, "MSG_BYTES", " bytes.", kDefaultSlots},
      {"a placeholder stays in the default", true, 0, {}, "MSG_CAPTION", "[ProgramName] by [CompanyName]", kDefaultSlots},
      {"a key stored again fills a slot, the first counts", true, 0, {{"MSG_CANCEL", "x"}}, "MSG_CANCEL", "Cancel", kDefaultSlots + 1},
      {"first letter upper-cased", false, 0, {{"K", "über"}}, "K", "Über", 1},
      {"sharp s has no one-letter capital", false, 0, {{"K", "ßx"}}, "K", "ßx", 1},
      {"a full table stores nothing", false, 201, {{"MSG_NEW", "new"}}, "MSG_NEW", "", 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetAppState();
    clsLanguages& table = App().Languages;
    if (c.defaults) modLanguages::LoadDefaultMessages();
    for (int i = UsedSlots(); i < c.fillTo; ++i) table.setMessage("MSG_FILL" + std::to_string(i), "fill");
    for (const auto& [key, text] : c.stored) table.setMessage(key, text);
    EXPECT_EQ(table.getMessages(c.ask), c.expect);
    EXPECT_EQ(UsedSlots(), c.used);
  }
}

TEST_F(MessageTable, DefaultsStoreTheTailTwiceAndKeepLineBreaks) {
  modLanguages::LoadDefaultMessages();
  const auto& slot = App().Languages.Slots();
  EXPECT_EQ(slot[0].Key, "MSG_INVALID_NAME");
  EXPECT_EQ(slot[0].Text,
            "Please specify a non-empty, unique backup set name.\r\n"
            "The name can not begin with \".\", contain < > / \\ ? : * \" | or control characters, or be longer than "
            "240 bytes.");
  // The second run starts over at MSG_SURE1 and ends with MSG_SUNDAY.
  EXPECT_EQ(slot[15].Key, "MSG_SURE1");
  EXPECT_EQ(slot[56].Key, "MSG_SURE1");
  EXPECT_EQ(slot[96].Key, "MSG_SUNDAY");
  for (int i = 15; i < 56; ++i) {
    EXPECT_EQ(slot[i].Key, slot[i + 41].Key);
    EXPECT_EQ(slot[i].Text, slot[i + 41].Text);
  }
  // Then the program's own messages, each once, every one with its text.
  EXPECT_EQ(slot[97].Key, "MSG_PAUSED_TITLE");
  for (int i = 97; i < kDefaultSlots; ++i) {
    EXPECT_EQ(slot[i].Text, modLanguages::BuiltInMessage(slot[i].Key)) << slot[i].Key;
    EXPECT_FALSE(slot[i].Text.empty()) << slot[i].Key;
    for (int j = 0; j < i; ++j) EXPECT_NE(slot[j].Key, slot[i].Key) << "stored before: " << slot[i].Key;
  }
  EXPECT_FALSE(slot[kDefaultSlots].Used);

  // A later key lands in the next slot and cannot shadow the first MSG_CANCEL.
  App().Languages.setMessage("MSG_CANCEL", "x");
  EXPECT_EQ(slot[kDefaultSlots].Key, "MSG_CANCEL");
  EXPECT_EQ(slot[kDefaultSlots].Text, "x");
  EXPECT_EQ(App().Languages.getMessages("MSG_CANCEL"), "Cancel");
}

TEST(LanguageText, UpperFirstAndFindNoCaseWorkOnTheOriginalBytes) {
  EXPECT_EQ(modLanguages::UpperFirst("über"), "Über");
  EXPECT_EQ(modLanguages::UpperFirst("ßx"), "ßx");
  EXPECT_EQ(modLanguages::UpperFirst(""), "");
  EXPECT_EQ(modLanguages::UpperFirst("\xFF"
                                     "abc"),
            "\xFF"
            "abc");
  // "ß" would become "SS" in an upper-cased copy and shift every position.
  std::string line = "Straße<msg_x>y</MSG_X>";
  EXPECT_EQ(modLanguages::FindNoCase(line, "<MSG_X>"), line.find("<msg_x>"));
  EXPECT_EQ(modLanguages::ReplaceNoCase("a [website] b [WEBSITE]", "[Website]", "w"), "a w b w");
}

}  // namespace
