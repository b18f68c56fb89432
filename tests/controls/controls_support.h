#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "controls/Colors.h"
#include "common/patience.h"
#include "controls/SkinButton.h"

namespace controls_test {

// The colour of one pixel of an image, as the controls number colours.
inline controls::ColorRef At(const QImage& img, int x, int y) { return controls::FromQRgb(img.pixel(x, y)); }

inline controls::ColorRef Grey(int level) { return controls::RGB(level, level, level); }

inline std::string Describe(controls::ColorRef c) {
  return "(" + std::to_string(controls::RedOf(c)) + "," + std::to_string(controls::GreenOf(c)) + "," +
         std::to_string(controls::BlueOf(c)) + ")";
}

// A window holding one skinned button at (10, 10), in the fixed grey scheme
// with an empty caption, shown and ready.
struct ButtonHost {
  QWidget host;
  controls::SkinButton* button;

  explicit ButtonHost(int type, int w = 75, int h = 23) {
    host.resize(220, 120);
    // Takes the focus a newly shown window gives its first control, so the
    // button shows its unfocused look unless a test focuses it.
    auto* sink = new QWidget(&host);
    sink->setFocusPolicy(Qt::StrongFocus);
    sink->setGeometry(215, 0, 5, 5);
    button = new controls::SkinButton(&host);
    button->setObjectName("cmdTest");
    button->InitProperties();
    button->setCaption("");
    button->setColorScheme(3);
    button->setButtonType(type);
    button->setGeometry(10, 10, w, h);
  }
  void show() {
    host.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
  }
  void activate() {
    show();
    host.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
  }
  // Brings the cursor over the button (from outside it, so the move is seen).
  void hover(QPoint at = QPoint(30, 10)) {
    QTest::mouseMove(&host, QPoint(215, 115));
    QTest::mouseMove(button, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isOver(); }, testenv::PatienceMs()));
  }
  const QImage& face() const { return button->backBuffer(); }
};

}  // namespace controls_test
