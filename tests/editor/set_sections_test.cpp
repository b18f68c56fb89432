// The editor's section reader and the run's differ on purpose: the editor
// takes the section up to its next closing line with markers in any letter
// case, the run's reader up to the last exact closing marker. A merge of the
// two would change which values one of them sees.
#include <string>

#include <gtest/gtest.h>

#include "editor/SetSections.h"
#include "foundation/SetValues.h"

TEST(SetSections, EditorAndRunReadASectionTheirOwnWay) {
  struct Case {
    const char* text;
    const char* editor;
    const char* run;
  } cases[] = {
      {"<TIMESTAMP>\r\nA=1\r\n</TIMESTAMP>\r\n", "A=1\r\n", "\r\nA=1\r\n"},
      {"<timestamp>\r\nA=1\r\n</Timestamp>\r\n", "A=1\r\n", ""},
      {"<TIMESTAMP>\r\nA=1\r\n</TIMESTAMP>\r\nB=2\r\n</TIMESTAMP>\r\n", "A=1\r\n",
       "\r\nA=1\r\n</TIMESTAMP>\r\nB=2\r\n"},
      {"<TIMESTAMP>\r\nA=1\r\n", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editor::SectionLines(c.text, "TIMESTAMP"), c.editor) << c.text;
    EXPECT_EQ(modGeneral::CutSection(c.text, "TIMESTAMP"), c.run) << c.text;
  }
}
