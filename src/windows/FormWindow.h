#pragma once

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QShowEvent>

#include "platform/FormModel.h"
#include "platform/WindowPlace.h"

// What the program's windows share: the steps of a load every window takes
// (its captions in the chosen language, the skin), where it opens, what
// Escape does and the unload when a window is closed.
namespace windows {

// The window's captions in App().CurrentLanguage.
void LoadLanguage(platform::Form& window);
// The skin, when App().SkinEnabled.
void LoadSkin(platform::Form& window);
// Both under the handler convention of `handler` (its qualified name): a
// failure is reported and the window shows what it has.
bool LoadLanguageAndSkin(platform::Form& window, std::string_view handler);

// Where a window opens (platform/WindowPlace.h): message boxes open by the
// same rule.
using platform::PlaceOnOpen;
using platform::ScreenArea;

// The base of a window: W is QWidget, QDialog or QMainWindow. It adds
// nothing to what the constructor does: a window says in its constructor
// which of the keys and the close it hands to the base.
template <class W>
class FormWindow : public W, public platform::Form {
 public:
  using W::W;

 protected:
  void LoadLanguage() { windows::LoadLanguage(*this); }
  void LoadSkin() { windows::LoadSkin(*this); }
  bool LoadLanguageAndSkin(std::string_view handler) { return windows::LoadLanguageAndSkin(*this, handler); }

  // Escape runs `escape` (closing the window or its Cancel) instead of what
  // the toolkit does with it (a dialog rejects, a plain window nothing).
  void OnEscape(std::function<void()> escape) { m_escape = std::move(escape); }
  void EscapeCloses() {
    OnEscape([this] { this->close(); });
  }
  // Enter presses `button`, as a dialog's default button: from any control
  // that leaves Enter to its window, unless the focus is on another button,
  // which Enter presses instead.
  void EnterPresses(QPushButton* button) {
    m_enter = button;
    button->setDefault(true);
  }
  // A window closed by its close box or close() leaves the loaded list.
  void UnloadOnClose() { m_unloadOnClose = true; }

  void keyPressEvent(QKeyEvent* e) override {
    if (m_escape && e->key() == Qt::Key_Escape) {
      m_escape();
      return;
    }
    // A dialog presses its default button itself.
    if constexpr (!std::is_base_of_v<QDialog, W>)
      if (m_enter && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QPushButton* pressed = focused && focused->window() == this ? focused : m_enter.data();
        if (pressed && pressed->isVisible() && pressed->isEnabled()) {
          pressed->click();
          return;
        }
      }
    W::keyPressEvent(e);
  }

  // Each time it opens, before it is mapped; the main window is left where
  // the desktop puts it.
  void showEvent(QShowEvent* e) override {
    if constexpr (!std::is_base_of_v<QMainWindow, W>)
      if (!e->spontaneous() && this->isWindow()) PlaceOnOpen(*this);
    W::showEvent(e);
  }

  void closeEvent(QCloseEvent* e) override {
    W::closeEvent(e);
    if (m_unloadOnClose && platform::Forms::IsLoaded(*this)) platform::Forms::Unload(*this);
  }

 private:
  std::function<void()> m_escape;
  QPointer<QPushButton> m_enter;
  bool m_unloadOnClose = false;
};

}  // namespace windows
