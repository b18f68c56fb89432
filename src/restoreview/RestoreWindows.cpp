/*
 * Owns one lazily made instance of each restore window, kept in a function-local Windows record
 * and handed out by reference through the accessors. The main window's commands load and show
 * these windows, UnloadWindows hides them, and DestroyWindows deletes them. A restore window whose
 * run is still executing cannot be deleted under it. In that case DestroyWindows cancels and
 * unloads it and marks destroyPending, and RestoreReturned finishes the deletion once the restore
 * returns.
 */
#include "restoreview/RestoreWindows.h"

#include "foundation/AppState.h"
#include "platform/FormModel.h"
#include "restoreview/frmDecrypt.h"
#include "restoreview/frmExtract.h"
#include "restoreview/frmRestoreToNew.h"
#include "restoreview/frmRestoring.h"
#include "restoreview/frmSelectFiles.h"
#include "restoreview/frmVersions.h"
#include "restoreview/frmWarning.h"

namespace restore {
namespace {

// destroyPending is set only when DestroyWindows found the restore running. It is cleared by
// RestoreReturned or by a later full DestroyWindows.
struct Windows {
  frmVersions* versions = nullptr;
  frmRestoreToNew* toNew = nullptr;
  frmSelectFiles* select = nullptr;
  frmRestoring* restoring = nullptr;
  frmWarning* warning = nullptr;
  frmExtract* extract = nullptr;
  frmDecrypt* decrypt = nullptr;
  bool destroyPending = false;
};

Windows& windows() {
  static Windows w;
  return w;
}

// The window is made on first request and kept, so every later call returns the same object until
// destroy resets the slot.
template <class T>
T& make(T*& slot) {
  if (!slot) slot = new T;
  return *slot;
}

template <class T>
void unload(T* w) {
  if (w && platform::Forms::IsLoaded(*w)) platform::Forms::Unload(*w);
}

template <class T>
void destroy(T*& w) {
  // Null-safe; the slot is reset so the next accessor call builds a new window.
  if (!w) return;
  unload(w);
  delete w;
  w = nullptr;
}

// Unloading first makes an already open window load again from scratch, instead of only coming
// forward.
void showFresh(platform::Form& form, QWidget& widget) {
  platform::Forms::Unload(form);
  platform::Forms::Load(form);
  widget.show();
  widget.raise();
}

// Brought to the front as it stands, loaded first if it is not.
template <class T>
void showLoaded(T& w) {
  if (!platform::Forms::IsLoaded(w)) platform::Forms::Load(w);
  w.show();
  w.raise();
}

}  // namespace

frmVersions& Versions() { return make(windows().versions); }
frmRestoreToNew& RestoreToNew() { return make(windows().toNew); }
frmSelectFiles& SelectFiles() { return make(windows().select); }
frmRestoring& Restoring() { return make(windows().restoring); }
frmRestoring* RestoringIfMade() { return windows().restoring; }
frmWarning& Warning() { return make(windows().warning); }
frmExtract& Extract() { return make(windows().extract); }
frmDecrypt& Decrypt() { return make(windows().decrypt); }

void openVersionPicker() {
  showFresh(Versions(), Versions());
}

void showVersionPicker() { showLoaded(Versions()); }

void openExtractor() { showLoaded(Extract()); }

void openDecryptor() { showLoaded(Decrypt()); }

void UnloadWindows() {
  Windows& w = windows();
  unload(w.versions);
  unload(w.toNew);
  unload(w.warning);
  // A restore in progress is cancelled, as by its Cancel button.
  if (w.restoring && platform::Forms::IsLoaded(*w.restoring)) w.restoring->cmdClose_Click();
}

void DestroyWindows() {
  Windows& w = windows();
  destroy(w.versions);
  destroy(w.toNew);
  destroy(w.select);
  destroy(w.extract);
  destroy(w.decrypt);
  if (w.restoring && w.restoring->Run().Running()) {
    // Its restore, and maybe a question, are still on the stack: those
    // windows go once the restore returns.
    w.restoring->Control().Cancel();
    unload(w.warning);
    unload(w.restoring);
    w.destroyPending = true;
    return;
  }
  destroy(w.warning);
  destroy(w.restoring);
  w.destroyPending = false;
}

void RestoreReturned() {
  Windows& w = windows();
  if (!w.destroyPending || !w.restoring) return;
  w.destroyPending = false;
  unload(w.restoring);
  // It is deleted later, not now, because this is reached from the restore window's own
  // Timer1_Timer, which is still executing.
  w.restoring->deleteLater();
  w.restoring = nullptr;
  destroy(w.warning);
}

}  // namespace restore
