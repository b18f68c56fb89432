// Draws every look of the skinned button and both styles of the progress
// bar into one picture: controls_sheet <output.png>. Nothing is read from
// the machine but the font, DejaVu Sans 9 pt, so two runs give the same
// pixels. scripts/screenshot-controls runs it for the README.
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include "controls/SkinButton.h"
#include "controls/Xp_ProgressBar.h"

using controls::SkinButton;
using controls::Xp_ProgressBar;

namespace {

// The label column is kLeft wide. Each cell is kCellW by kCellH and holds a button of kButtonW by
// kButtonH, which leaves 12 px across and 8 px down between buttons.
constexpr int kLeft = 70;
constexpr int kTop = 28;
constexpr int kCellW = 104;
constexpr int kCellH = 34;
constexpr int kButtonW = 92;
constexpr int kButtonH = 26;
// Column headings in drawing order. The same index is the column `col`, and it is what `i % 4`
// picks when the looks are applied after showing.
const char* const kLooks[] = {"up", "hovered", "down", "disabled"};

// A 16 x 16 picture: a blue disc with a white highlight on the mask colour.
QImage picture() {
  // Where neither circle reaches, the pixels keep the grey fill.
  QImage img(16, 16, QImage::Format_RGB32);
  img.fill(qRgb(192, 192, 192));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // dx and dy are twice the offset from the centre (7.5, 7.5), so the test `<= 196` means a
      // radius of 7. At the corner x = y = 0, 15² + 15² = 450 stays grey; at x = y = 7, 1 + 1 = 2
      // is blue.
      const int dx = 2 * x - 15, dy = 2 * y - 15;
      if (dx * dx + dy * dy <= 196) img.setPixel(x, y, qRgb(30, 90, 200));
      // The highlight uses the same doubled form, centred at (5.5, 5.5) with 16 = 4², a radius of
      // 2. It is tested after the disc, so it paints over it.
      if ((2 * x - 11) * (2 * x - 11) + (2 * y - 11) * (2 * y - 11) <= 16) img.setPixel(x, y, qRgb(255, 255, 255));
    }
  return img;
}

// Each label is 20 px high and is owned by `parent`, so nothing here deletes it.
QLabel* label(QWidget* parent, const QString& text, int x, int y, int w) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, 20);
  return l;
}

// The cursor probe is set to a callable that always answers true, and then a plain mouse move with
// no button is delivered at (5, 5). The global point is mapped from the button's own position.
void hover(SkinButton* b) {
  b->setCursorProbe([] { return true; });
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(b, &move);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // This is checked after QApplication is built, because QApplication takes its own options out of
  // argc and argv. The count then covers only the output path.
  if (argc != 2) {
    std::fprintf(stderr, "usage: controls_sheet <output.png>\n");
    return 2;
  }
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  // QFontInfo reports the family actually matched, so a substitute shows up here. The program then
  // stops with exit code 1 instead of drawing different pixels.
  const QString family = QFontInfo(QApplication::font()).family();
  if (family != QStringLiteral("DejaVu Sans")) {
    std::fprintf(stderr, "controls_sheet: the font DejaVu Sans is missing (got %s); install fonts-dejavu-core\n",
                 family.toUtf8().constData());
    return 1;
  }

  // 14 button rows below kTop plus a 16 px gap: 28 + 14·34 + 16 = 520.
  const int barTop = kTop + 14 * kCellH + 16;
  QWidget sheet;
  sheet.setAutoFillBackground(true);
  QPalette pal = sheet.palette();
  pal.setColor(QPalette::Window, QColor(236, 233, 216));
  pal.setColor(QPalette::WindowText, QColor(0, 0, 0));
  sheet.setPalette(pal);
  // Width 70 + 4·104 + 10 = 496; height 520 + 2·26 + 36 = 608, which leaves room for the percent
  // labels and two bar rows.
  sheet.setFixedSize(kLeft + 4 * kCellW + 10, barTop + 2 * 26 + 36);

  for (int col = 0; col < 4; ++col) label(&sheet, kLooks[col], kLeft + col * kCellW, 4, kCellW);
  std::vector<SkinButton*> buttons;
  // Buttons are pushed row by row, four per style, so vector index i lies in column i % 4.
  for (int type = 1; type <= 14; ++type) {
    const int y = kTop + (type - 1) * kCellH;
    label(&sheet, QStringLiteral("style %1").arg(type), 8, y + 3, kLeft - 8);
    for (int col = 0; col < 4; ++col) {
      auto* b = new SkinButton(&sheet);
      b->setObjectName(QStringLiteral("cmd%1_%2").arg(type).arg(col));
      b->setFocusPolicy(Qt::NoFocus);
      // InitProperties comes before every setter below, so the explicit colour scheme, caption,
      // picture and type are applied after it.
      b->InitProperties();
      b->setColorScheme(3);
      b->setCaption(QStringLiteral("&Save"));
      b->setPictureNormal(picture());
      b->setButtonType(type);
      b->setGeometry(kLeft + col * kCellW, y, kButtonW, kButtonH);
      buttons.push_back(b);
    }
  }

  // Shared by the percent labels and the bars; bar i takes values[i % 3].
  const int values[] = {0, 50, 100};
  std::vector<Xp_ProgressBar*> bars;
  for (int style = 0; style < 2; ++style) {
    const int y = barTop + 20 + style * 26;
    label(&sheet, style == 0 ? QStringLiteral("bar, style 0") : QStringLiteral("bar, style 1"), 8, y - 2, 100);
    for (int i = 0; i < 3; ++i) {
      auto* bar = new Xp_ProgressBar(&sheet);
      // Bars sit at x = 110, 222 and 334, 100 px wide and 112 px apart, under their percent
      // labels.
      bar->setGeometry(kLeft + 40 + i * 112, y, 100, 16);
      bar->setStyle(style);
      bar->setProgressLook(0);
      bars.push_back(bar);
    }
  }
  for (int i = 0; i < 3; ++i) label(&sheet, QStringLiteral("%1 %").arg(values[i]), kLeft + 40 + i * 112, barTop, 100);

  // The sheet is shown and its events handled before any look is changed, so the looks are applied
  // to widgets already on screen.
  sheet.show();
  QApplication::processEvents();

  for (size_t i = 0; i < buttons.size(); ++i) {
    SkinButton* b = buttons[i];
    // 0 stays up; 1 gets a hover; 2 is held down by making it a check-box button and setting it
    // on; 3 is disabled.
    switch (i % 4) {
      case 1: hover(b); break;
      case 2:
        b->setCheckBoxBehaviour(true);
        b->setValue(true);
        break;
      case 3: b->setEnabled(false); break;
      default: break;
    }
  }
  for (size_t i = 0; i < bars.size(); ++i) {
    Xp_ProgressBar* bar = bars[i];
    const int value = values[i % 3];
    // The moving style shows the group after two steps; at 100 % the track is empty.
    if (bar->Style() != 0 && value != 0) bar->setValue(value / 2);
    // For style 0, or for a value of 0, this single call is the only one. For example, style 1 at
    // 100 receives 50 and then 100.
    bar->setValue(value);
  }
  // This second pass handles the changes of looks and values before the picture is taken.
  QApplication::processEvents();

  // grab() renders the widget tree itself, so nothing from the rest of the screen enters the
  // picture.
  const QImage image = sheet.grab().toImage();
  // Exit codes: 2 for usage, 1 for a missing font or a failed write, 0 for success.
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "controls_sheet: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
