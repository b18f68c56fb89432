/*
 * Checks the SkinButton's property state without drawing: the defaults that InitProperties gives a
 * new instance, the defaults that ReadProperties applies to a loaded one, a save, load and save
 * round trip through PropertyBag bytes, how design mode copies colours into the hover colours,
 * which setters emit propertyChanged, and how the access key is taken from the caption. Each test
 * builds its button inside a plain host QWidget. Expected system colours are read from the
 * button's own palette through paletteButton.
 */
#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include "controls/PropertyBag.h"
#include "controls_support.h"

using namespace controls;
using namespace controls_test;

namespace {

// Built from the red, green and blue channels through RGB, so alpha is dropped and the result
// compares directly with BackColor().
ColorRef paletteButton(const QWidget& w) {
  const QColor c = w.palette().color(QPalette::Button);
  return RGB(c.red(), c.green(), c.blue());
}

// InitProperties takes the caption from objectName, starts the hover colours equal to the normal
// ones and sets the mask colour to 0xC0C0C0.
TEST(ButtonState, NewInstanceTakesTheContainersNameAndSystemColours) {
  QWidget host;
  SkinButton b(&host);
  b.setObjectName("cmdGo");
  b.InitProperties();
  EXPECT_EQ(b.Caption(), "cmdGo");
  EXPECT_EQ(b.ButtonType(), 2);
  EXPECT_EQ(b.ColorScheme(), 1);
  EXPECT_EQ(b.BackColor(), paletteButton(b));
  EXPECT_EQ(b.BackOver(), b.BackColor());
  EXPECT_EQ(b.ForeOver(), b.ForeColor());
  EXPECT_EQ(b.MaskColor(), 0xC0C0C0);
  EXPECT_EQ(b.MousePointer(), 0);
  EXPECT_TRUE(b.Enabled());
  EXPECT_TRUE(b.ShowFocusRect());
  EXPECT_TRUE(b.UseMaskColor());
}

// ReadProperties leaves the caption empty even though objectName is set. MPTR 11 on its own still
// reads back as pointer 1 with an arrow cursor. Only when HAND is true does the pointer become 99
// and the cursor a pointing hand.
TEST(ButtonState, LoadingAppliesDefaultsAndTheHandWins) {
  struct Case {
    const char* name;
    PropertyBag bag;
    int pointer;
    Qt::CursorShape cursor;
  };
  PropertyBag empty;
  PropertyBag pointer11;
  pointer11.writeInteger("MPTR", 11);
  // A copy of pointer11, so the third case holds both keys while the second keeps MPTR alone.
  PropertyBag hand = pointer11;
  hand.writeBoolean("HAND", true);
  const Case cases[] = {{"empty", empty, 1, Qt::ArrowCursor},
                        {"MPTR 11", pointer11, 1, Qt::ArrowCursor},
                        {"MPTR 11 and HAND", hand, 99, Qt::PointingHandCursor}};
  for (const auto& c : cases) {
    QWidget host;
    SkinButton b(&host);
    b.setObjectName("cmdGo");
    b.ReadProperties(c.bag);
    EXPECT_EQ(b.Caption(), "") << c.name;
    EXPECT_EQ(b.ButtonType(), 2) << c.name;
    EXPECT_EQ(b.ColorScheme(), 1) << c.name;
    EXPECT_EQ(b.BackColor(), paletteButton(b)) << c.name;
    EXPECT_EQ(b.MousePointer(), c.pointer) << c.name;
    EXPECT_EQ(b.cursor().shape(), c.cursor) << c.name;
    // No bag has a MICON key, so the mouse icon stays a null image.
    EXPECT_TRUE(b.MouseIcon().isNull()) << c.name;
  }
}

// WriteProperties writes every key, defaults included, in this fixed order. The order is pinned
// because the byte form keeps it and the last check compares bytes.
TEST(ButtonState, SavedStateRoundTrips) {
  QWidget host;
  SkinButton b(&host);
  b.InitProperties();
  PropertyBag bag;
  b.WriteProperties(bag);
  EXPECT_EQ(bag.keys(),
            (std::vector<std::string> {"BTYPE", "TX",     "ENAB",  "FONT", "COLTYPE", "FOCUSR", "BCOL", "BCOLO",
                                       "FCOL",  "FCOLO",  "MCOL",  "MPTR", "MICON",   "PICN",   "PICH", "UMCOL",
                                       "SOFT",  "PICPOS", "NGREY", "FX",   "HAND",    "CHECK",  "VALUE"}));

  QImage pic(2, 2, QImage::Format_RGB32);
  pic.fill(qRgb(9, 8, 7));
  pic.setPixel(1, 1, qRgb(200, 100, 50));
  // The caption mixes CR LF, a doubled ampersand and escaped bytes, all of which the bag's string
  // form must carry unchanged.
  const QString caption = QString::fromUtf8("Line\r\nA&&B \xC3\xA4");
  b.setCaption(caption);
  b.setButtonType(14);
  b.setColorScheme(2);
  b.setBackColor(RGB(1, 2, 3));
  b.setPictureNormal(pic);
  b.setPicturePosition(3);
  b.setSpecialEffect(2);
  b.setCheckBoxBehaviour(true);
  b.setValue(true);
  b.setSoftBevel(true);
  b.setHandPointer(false);  // a loaded button's pointer is the one "HAND" sets
  PropertyBag saved;
  b.WriteProperties(saved);

  PropertyBag loaded;
  // The bag goes through toBytes and fromBytes rather than being reused, so the text form is
  // tested as well as the in-memory bag.
  ASSERT_TRUE(PropertyBag::fromBytes(saved.toBytes(), loaded));
  SkinButton c(&host);
  c.ReadProperties(loaded);
  EXPECT_EQ(c.Caption(), caption);
  EXPECT_EQ(c.ButtonType(), 14);
  EXPECT_EQ(c.ColorScheme(), 2);
  EXPECT_EQ(c.BackColor(), RGB(1, 2, 3));
  // The loaded picture may come back in another format, so it is converted to RGB32 before the
  // pixels are compared.
  EXPECT_EQ(c.PictureNormal().convertToFormat(QImage::Format_RGB32), pic);
  EXPECT_EQ(c.PicturePosition(), 3);
  EXPECT_EQ(c.SpecialEffect(), 2);
  EXPECT_TRUE(c.CheckBoxBehaviour());
  EXPECT_TRUE(c.Value());
  EXPECT_TRUE(c.SoftBevel());
  EXPECT_EQ(c.Font(), b.Font());
  PropertyBag again;
  c.WriteProperties(again);
  // Writing the loaded button must give identical bytes. A property that was dropped or changed on
  // load would fail this check.
  EXPECT_EQ(again.toBytes(), saved.toBytes());
}

// With userMode false, setting BackColor and ForeColor also sets BackOver and ForeOver to the same
// values. With userMode true, the hover colours keep what InitProperties gave them.
TEST(ButtonState, DesignModeCarriesColoursToTheHoverColours) {
  for (bool userMode : {false, true}) {
    QWidget host;
    SkinButton b(&host);
    b.InitProperties();
    b.setUserMode(userMode);
    const ColorRef over = b.BackOver();
    const ColorRef foreOver = b.ForeOver();
    b.setBackColor(RGB(1, 2, 3));
    b.setForeColor(RGB(4, 5, 6));
    EXPECT_EQ(b.BackOver(), userMode ? over : RGB(1, 2, 3)) << userMode;
    EXPECT_EQ(b.ForeOver(), userMode ? foreOver : RGB(4, 5, 6)) << userMode;
  }
}

// Only the keys of caption, type, hand and value are reported, in call order. setFontBold adds no
// key here.
TEST(ButtonState, SettersReportTheirKey) {
  QWidget host;
  SkinButton b(&host);
  b.InitProperties();
  std::vector<std::string> keys;
  QObject::connect(&b, &SkinButton::propertyChanged, [&](const QString& k) { keys.push_back(k.toStdString()); });
  b.setCaption("x");
  b.setButtonType(3);
  b.setHandPointer(true);
  // 40000 is refused: the call returns false, adds no key, and the pointer stays at the 99 set by
  // setHandPointer(true).
  EXPECT_FALSE(b.setMousePointer(40000));
  EXPECT_EQ(b.MousePointer(), 99);
  b.setFontBold(true);
  b.setValue(true);
  EXPECT_EQ(keys, (std::vector<std::string> {"TX", "BTYPE", "HAND", "VALUE"}));
}

// A single ampersand marks the next letter, lowercased, and a doubled one is literal. A trailing
// or lone ampersand gives no key. "A&&B&&C&D" gives none either, while "Fish && &Chips" gives c.
TEST(ButtonState, AccessKeyComesFromTheFirstAmpersands) {
  const std::pair<const char*, const char*> cases[] = {
      {"&Save", "s"}, {"Save&", ""},   {"&", ""},         {"Fish && Chips", ""}, {"Fish && &Chips", "c"},
      {"A&&&B", "b"}, {"A&&B&&C", ""}, {"A&&B&&C&D", ""}, {"No key", ""},        {"E&XIT", "x"},
  };
  for (const auto& [caption, key] : cases) {
    QWidget host;
    SkinButton b(&host);
    b.InitProperties();
    b.setCaption(QString::fromUtf8(caption));
    EXPECT_EQ(b.accessKey().toStdString(), key) << caption;
  }
}

}  // namespace
