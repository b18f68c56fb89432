/*
 * Checks what SkinButton draws. This covers face pixels per style number and look, the window
 * shape each style cuts, how pictures are masked, greyed and placed beside the caption, when
 * repaints happen, and the hover colour in scheme two. Each case builds a fresh ButtonHost of its
 * style, puts the button into a state and reads the face image or the mask. Colours go through
 * Describe so that a failure prints them readably.
 */
#include <QPalette>
#include <QTest>
#include <gtest/gtest.h>

#include "controls_support.h"
#include "common/patience.h"

using namespace controls;
using namespace controls_test;

namespace {

enum class Look { Up, Down, UpDefaultFocused, UpHovered, UpFocused };

struct PixelCase {
  int type;
  Look look;
  std::vector<std::pair<QPoint, ColorRef>> pixels;
};

// The down look comes from check-box mode with the value set, since a checked button stays down.
// UpDefaultFocused sets default and falls through to the focus path. For hover, a probe that
// always answers true makes the button take the pointer as over it. A failed focus wait ends only
// this helper, and the caller still checks its pixels.
void bringInto(ButtonHost& h, Look look) {
  SkinButton* b = h.button;
  switch (look) {
    case Look::Up: h.show(); break;
    case Look::Down:
      h.show();
      b->setCheckBoxBehaviour(true);
      b->setValue(true);
      break;
    case Look::UpDefaultFocused: b->setDefault(true); [[fallthrough]];
    case Look::UpFocused:
      h.activate();
      b->setFocus();
      ASSERT_TRUE(QTest::qWaitFor([&] { return b->hasFocus(); }, testenv::PatienceMs()));
      break;
    case Look::UpHovered:
      h.show();
      b->setCursorProbe([] { return true; });
      h.hover();
      break;
  }
}

// Faces of 75 x 23 buttons in the fixed grey scheme, enabled, empty caption.
TEST(ButtonPaint, StylesDrawTheirFaces) {
  // Frame colours of style 3, and the frame and fill that style 9 shows when hovered.
  const ColorRef blue1 = RGB(0, 60, 115), blue2 = RGB(16, 77, 123);
  const ColorRef selFrame = RGB(0, 0, 128), selFill = RGB(173, 173, 209);
  // The points 0,0, 1,1 and 2,2 step inward through the frame rings from the top left, 37,11 is
  // the centre of the 75 x 23 face, and 73,21 and 74,22 step back out at the bottom right. For
  // style 2 up that gives 255, 223, 192, 128, 0. Pressed, the rings swap: 0 and 128 at top left,
  // 223 and 255 at bottom right.
  const std::vector<PixelCase> cases = {
      {1,
       Look::Up,
       {{{0, 0}, Grey(0)},
        {{1, 1}, Grey(255)},
        {{2, 2}, Grey(255)},
        {{37, 11}, Grey(192)},
        {{73, 21}, Grey(128)},
        {{74, 22}, Grey(0)}}},
      {2,
       Look::Up,
       {{{0, 0}, Grey(255)},
        {{1, 1}, Grey(223)},
        {{2, 2}, Grey(192)},
        {{37, 11}, Grey(192)},
        {{73, 21}, Grey(128)},
        {{74, 22}, Grey(0)},
        {{0, 22}, Grey(0)}}},
      {2,
       Look::Down,
       {{{0, 0}, Grey(0)},
        {{1, 1}, Grey(128)},
        {{2, 2}, Grey(192)},
        {{37, 11}, Grey(192)},
        {{73, 21}, Grey(223)},
        {{74, 22}, Grey(255)}}},
      {2,
       Look::UpDefaultFocused,
       {{{0, 0}, Grey(0)},
        {{1, 1}, Grey(255)},
        {{2, 2}, Grey(223)},
        {{37, 11}, Grey(192)},
        {{73, 21}, Grey(0)},
        {{74, 22}, Grey(0)},
        {{4, 4}, Grey(0)},
        {{5, 4}, Grey(192)}}},
      {3,
       Look::Up,
       {{{0, 0}, blue1},
        {{1, 1}, blue2},
        {{2, 2}, RGB(250, 250, 252)},
        {{37, 11}, RGB(228, 228, 225)},
        {{73, 21}, blue2},
        {{74, 22}, blue1},
        {{37, 21}, RGB(192, 192, 180)}}},
      {4,
       Look::Up,
       {{{0, 0}, Grey(0)},
        {{1, 1}, Grey(0)},
        {{2, 2}, Grey(255)},
        {{37, 11}, Grey(223)},
        {{73, 21}, Grey(0)},
        {{74, 22}, Grey(0)},
        {{1, 2}, Grey(192)},
        {{2, 1}, Grey(192)}}},
      {5,
       Look::Up,
       {{{0, 0}, Grey(102)},
        {{1, 1}, Grey(255)},
        {{2, 2}, Grey(204)},
        {{37, 11}, Grey(204)},
        {{73, 21}, Grey(102)},
        {{74, 22}, Grey(255)},
        {{0, 22}, Grey(192)},
        {{74, 0}, Grey(192)}}},
      {6,
       Look::Up,
       {{{0, 0}, Grey(231)},
        {{1, 1}, Grey(231)},
        {{2, 2}, Grey(192)},
        {{37, 11}, Grey(192)},
        {{73, 21}, Grey(128)},
        {{74, 22}, Grey(128)}}},
      {7,
       Look::Up,
       {{{0, 0}, Grey(255)},
        {{1, 1}, Grey(192)},
        {{2, 2}, Grey(192)},
        {{37, 11}, Grey(192)},
        {{73, 21}, Grey(192)},
        {{74, 22}, Grey(128)}}},
      {7, Look::UpFocused, {{{3, 3}, Grey(0)}, {{4, 3}, Grey(192)}, {{71, 19}, Grey(0)}, {{0, 0}, Grey(255)}}},
      {9,
       Look::UpHovered,
       {{{0, 0}, selFrame},
        {{1, 1}, selFill},
        {{2, 2}, selFill},
        {{37, 11}, selFill},
        {{73, 21}, selFill},
        {{74, 22}, selFrame}}},
      {13, Look::Down, {{{0, 0}, Grey(192)}, {{37, 11}, Grey(160)}, {{37, 0}, Grey(0)}, {{37, 2}, Grey(160)}}},
      {14,
       Look::Up,
       {{{0, 0}, Grey(78)},
        {{1, 1}, Grey(183)},
        {{2, 2}, Grey(255)},
        {{37, 11}, Grey(227)},
        {{73, 21}, Grey(183)},
        {{74, 22}, Grey(78)},
        {{4, 11}, Grey(227)}}},
  };
  for (const auto& c : cases) {
    ButtonHost h(c.type);
    bringInto(h, c.look);
    for (const auto& [p, colour] : c.pixels)
      EXPECT_EQ(Describe(At(h.face(), p.x(), p.y())), Describe(colour))
          << "style " << c.type << " look " << static_cast<int>(c.look) << " at " << p.x() << "," << p.y();
  }
}

// True when every pixel has the colour; an empty image also gives true.
bool allOneColour(const QImage& img, ColorRef colour) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (At(img, x, y) != colour) return false;
  return true;
}

// Styles 8, 12 and 10 draw only a flat 192 face when up or disabled, and style 10 also when down.
// Hovered, 8 and 12 must match the up face of styles 7 and 2 exactly, while 10 stays flat and
// skips the reference.
TEST(ButtonPaint, PlainStylesShowOnlyTheFaceUntilHovered) {
  struct Case {
    int type;
    int hoveredLike;  // the style whose up look the hovered button shows; 0 for none
  };
  for (const Case& c : {Case {8, 7}, Case {12, 2}, Case {10, 0}}) {
    ButtonHost h(c.type);
    h.show();
    EXPECT_TRUE(allOneColour(h.face(), Grey(192))) << "style " << c.type << " up";
    h.button->setCheckBoxBehaviour(true);
    h.button->setValue(true);
    if (c.type == 10) {
      EXPECT_TRUE(allOneColour(h.face(), Grey(192))) << "style 10 down";
    }
    h.button->setValue(false);
    h.button->setEnabled(false);
    EXPECT_TRUE(allOneColour(h.face(), Grey(192))) << "style " << c.type << " disabled";
    h.button->setEnabled(true);

    h.button->setCursorProbe([] { return true; });
    h.hover();
    if (c.hoveredLike == 0) {
      EXPECT_TRUE(allOneColour(h.face(), Grey(192))) << "style 10 hovered";
      continue;
    }
    ButtonHost reference(c.hoveredLike);
    reference.show();
    EXPECT_EQ(h.face(), reference.face()) << "style " << c.type << " hovered";
  }
}

// Style 11 draws its parent's background. The host fills itself green, so the face must be all
// green, also after growing to 100 x 30. The last button is shown first and only then switched to
// style 11, and its back buffer must hold the green as well.
TEST(ButtonPaint, SeeThroughStyleShowsItsParentAlsoAfterGrowing) {
  ButtonHost h(11);
  QPalette pal = h.host.palette();
  pal.setColor(QPalette::Window, QColor(10, 200, 30));
  h.host.setPalette(pal);
  h.host.setAutoFillBackground(true);
  h.show();
  EXPECT_TRUE(allOneColour(h.face(), RGB(10, 200, 30)));

  h.button->resize(100, 30);
  h.button->Refresh();
  ASSERT_EQ(h.face().size(), QSize(100, 30));
  EXPECT_TRUE(allOneColour(h.face(), RGB(10, 200, 30)));

  // A shown button that becomes see-through captures its background then.
  auto* later = new SkinButton(&h.host);
  later->InitProperties();
  later->setCaption("");
  later->setColorScheme(3);
  later->setFocusPolicy(Qt::NoFocus);
  later->setGeometry(10, 60, 75, 23);
  later->show();
  later->setButtonType(11);
  EXPECT_TRUE(allOneColour(later->backBuffer(), RGB(10, 200, 30)));
}

// A default style 14 button draws its caption bold in the single paint that Refresh causes, yet
// FontBold stays false. Clearing default must change the face.
TEST(ButtonPaint, DefaultStyle14CaptionIsBoldInOnePaint) {
  ButtonHost h(14);
  h.button->setCaption("Go");
  h.button->setDefault(true);
  h.show();
  const int before = h.button->paintCount();
  h.button->Refresh();
  EXPECT_EQ(h.button->paintCount(), before + 1);
  EXPECT_FALSE(h.button->FontBold());
  const QImage bold = h.face();
  h.button->setDefault(false);
  h.button->Refresh();
  EXPECT_NE(h.face(), bold);
}

// Cut points must lie outside the mask and kept points inside it. An empty mask counts as keeping
// every point, which is how styles 2 and 11 pass. Styles 3 and 4 cut three pixels at each corner,
// and style 5 cuts only the bottom-left and top-right corners.
TEST(ButtonPaint, WindowShapesFollowTheStyle) {
  const std::vector<QPoint> corners = {{0, 0}, {74, 0}, {0, 22}, {74, 22}};
  const std::vector<QPoint> curved = {{0, 0},  {1, 0},  {0, 1},  {73, 0},  {74, 0},  {74, 1},
                                      {0, 22}, {1, 22}, {0, 21}, {73, 22}, {74, 22}, {74, 21}};
  struct Case {
    int type;
    std::vector<QPoint> cut;
    std::vector<QPoint> kept;
  };
  const std::vector<Case> cases = {
      {1, corners, {{1, 0}, {37, 11}}},
      {14, corners, {{1, 0}}},
      {5, {{0, 22}, {74, 0}}, {{0, 0}, {74, 22}}},
      {3, curved, {{2, 0}, {1, 1}}},
      {4, curved, {{2, 0}, {1, 1}}},
      {13, {{0, 0}, {74, 22}}, {{37, 0}, {37, 11}, {0, 11}}},
      {2, {}, corners},
      {11, {}, corners},
  };
  for (const auto& c : cases) {
    ButtonHost h(c.type);
    h.show();
    const QRegion shape = h.button->mask();
    for (const QPoint& p : c.cut)
      EXPECT_FALSE(shape.contains(p)) << "style " << c.type << " keeps " << p.x() << "," << p.y();
    for (const QPoint& p : c.kept) {
      EXPECT_TRUE(shape.isEmpty() || shape.contains(p)) << "style " << c.type << " cuts " << p.x() << "," << p.y();
    }
  }
}

// Builds a one-pixel-high picture; drawn centred, its pixels lie side by side around the face's
// middle.
QImage row(std::initializer_list<QRgb> pixels) {
  QImage img(static_cast<int>(pixels.size()), 1, QImage::Format_RGB32);
  int x = 0;
  for (QRgb p : pixels) img.setPixel(x++, 0, p);
  return img;
}

// The two picture pixels land at x 36 and 37. With the mask colour on, the grey 192 pixel shows
// the style 4 face colour 223 beneath it; with it off, it is drawn as 192. The pixel that is one
// step off in blue is drawn as it is either way.
TEST(ButtonPaint, MaskColourPixelsShowTheFace) {
  for (bool useMask : {true, false}) {
    ButtonHost h(4);
    h.button->setPictureNormal(row({qRgb(192, 192, 192), qRgb(192, 192, 193)}));
    h.button->setUseMaskColor(useMask);
    h.show();
    EXPECT_EQ(At(h.face(), 36, 11), Grey(useMask ? 223 : 192)) << useMask;
    EXPECT_EQ(At(h.face(), 37, 11), RGB(192, 192, 193)) << useMask;
  }
}

// The five pixels land at x 35 to 39 and must turn into the listed greys, with white giving 254.
// Hovered, the raw colours must show instead.
TEST(ButtonPaint, GreyscalePicturesRoundHalvesToEven) {
  ButtonHost h(7);
  const QRgb colours[] = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(5, 1, 0)};
  h.button->setPictureNormal(row({colours[0], colours[1], colours[2], colours[3], colours[4]}));
  h.button->setUseGreyscale(true);
  h.show();
  const int expected[] = {254, 76, 150, 28, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Describe(At(h.face(), 35 + i, 11)), Describe(Grey(expected[i]))) << i;

  // Hovered, the picture shows its own colours.
  h.button->setCursorProbe([] { return true; });
  h.hover(QPoint(5, 5));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.face().pixel(35 + i, 11), colours[i]) << i;
}

// A fully transparent icon pixel leaves the 192 face showing, while the opaque pixel is drawn in
// its own colour.
TEST(ButtonPaint, IconsAreDrawnOverTheMaskColour) {
  ButtonHost h(7);
  QImage icon(2, 1, QImage::Format_ARGB32);
  icon.setPixel(0, 0, qRgba(0, 0, 0, 0));
  icon.setPixel(1, 0, qRgba(10, 20, 30, 255));
  h.button->setPictureNormal(icon);
  h.show();
  EXPECT_EQ(At(h.face(), 36, 11), Grey(192));
  EXPECT_EQ(At(h.face(), 37, 11), RGB(10, 20, 30));
}

// Gives every caption a size of 40 x 13 whatever the font, so the layout numbers below are exact.
QSize stub(const QFont&, const QString&, int) { return {40, 13}; }

// On a 100 x 30 button with a 16 x 16 picture, position 1 puts the text at 20..60 and the picture
// after it at 64. Position 0 puts the picture at 18 and the text at 38..78. The text top is 9 and
// the picture top is 7, and pressing moves the text one pixel right and one down.
TEST(ButtonLayout, CaptionAndPictureArePlacedByPosition) {
  struct Case {
    QString caption;
    int position;
    QRect text;  // left, top, right, bottom
    QRect pressed;
    QPoint picture;
  };
  const Case cases[] = {
      {"Go", 1, {20, 9, 60, 22}, {21, 10, 61, 23}, {64, 7}},
      {"Go", 0, {38, 9, 78, 22}, {39, 10, 79, 23}, {18, 7}},
  };
  for (const auto& c : cases) {
    ButtonHost h(2, 100, 30);
    h.button->setTextMeasurer(stub);
    h.button->setPictureNormal(QImage(16, 16, QImage::Format_RGB32));
    h.button->setCaption(c.caption);
    h.button->setPicturePosition(c.position);
    h.show();
    auto edges = [](const QRect& r) { return QRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); };
    EXPECT_EQ(edges(h.button->textRect()), c.text) << c.position;
    EXPECT_EQ(edges(h.button->pressedTextRect()), c.pressed) << c.position;
    EXPECT_EQ(h.button->picturePlace(), c.picture) << c.position;
  }
  // A caption of spaces leaves the picture centred for every position: (100 - 16) / 2 = 42 and (30
  // - 16) / 2 = 7.
  for (int position : {0, 1, 2, 3, 4, 9}) {
    ButtonHost h(2, 100, 30);
    h.button->setTextMeasurer(stub);
    h.button->setPictureNormal(QImage(16, 16, QImage::Format_RGB32));
    h.button->setCaption("   ");
    h.button->setPicturePosition(position);
    h.show();
    EXPECT_EQ(h.button->picturePlace(), QPoint(42, 7)) << position;
  }
}

// While refresh is disabled, property changes paint nothing until Refresh, which paints once. A
// button of height 0 does not paint even on Refresh, until a resize gives it a height.
TEST(ButtonPaint, RefreshIsHeldUntilAskedAndHeightZeroNeverPaints) {
  ButtonHost h(2);
  h.show();
  SkinButton* b = h.button;
  b->DisableRefresh();
  const int before = b->paintCount();
  b->setBackColor(RGB(1, 2, 3));
  b->setCaption("x");
  b->setColorScheme(2);
  EXPECT_EQ(b->paintCount(), before);
  b->Refresh();
  EXPECT_EQ(b->paintCount(), before + 1);

  ButtonHost flat(2, 75, 0);
  flat.show();
  const int flatBefore = flat.button->paintCount();
  flat.button->setCaption("y");
  flat.button->Refresh();
  EXPECT_EQ(flat.button->paintCount(), flatBefore);
  flat.button->resize(75, 23);
  EXPECT_GT(flat.button->paintCount(), flatBefore);
}

// MouseOver fires while BackColor still reads 192, and hovering never changes it. Only the face
// takes the BackOver colour 100.
TEST(ButtonPaint, HoverInSchemeTwoPaintsFromBackOverWithoutTouchingBackColor) {
  ButtonHost h(7);
  h.button->setColorScheme(2);
  h.button->setBackColor(RGB(192, 192, 192));
  h.button->setBackOver(RGB(100, 100, 100));
  h.show();
  ColorRef seen = -1;
  QObject::connect(h.button, &SkinButton::MouseOver, [&] { seen = h.button->BackColor(); });
  h.button->setCursorProbe([] { return true; });
  h.hover(QPoint(5, 5));
  EXPECT_EQ(seen, RGB(192, 192, 192));
  EXPECT_EQ(At(h.face(), 37, 11), Grey(100));
  EXPECT_EQ(At(h.face(), 0, 0), Grey(147));  // highlight of the hover face: 100 + 47
  EXPECT_EQ(h.button->BackColor(), RGB(192, 192, 192));
}

}  // namespace
