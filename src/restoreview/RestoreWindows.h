#pragma once

class frmVersions;
class frmRestoreToNew;
class frmSelectFiles;
class frmRestoring;
class frmWarning;
class frmExtract;
class frmDecrypt;

// The restore's windows: each a single instance, created on first use and
// kept until DestroyWindows, so a run on the stack never loses its window.
namespace restore {

frmVersions& Versions();
frmRestoreToNew& RestoreToNew();
frmSelectFiles& SelectFiles();
frmRestoring& Restoring();
// The restore window when it has been made, without making it.
frmRestoring* RestoringIfMade();
frmWarning& Warning();
frmExtract& Extract();
frmDecrypt& Decrypt();

// The main window's commands.
// Restore (menu and button): a fresh version picker.
void openVersionPicker();
// The toolbar's Restore: the open picker, or a fresh one.
void showVersionPicker();
void openExtractor();
void openDecryptor();

// Unloads every restore window (the main window's unload step).
void UnloadWindows();
// Deletes the windows; one whose restore is still on the stack goes when it
// returns. At program end and between tests.
void DestroyWindows();
// Called by the restore window once its restore has returned: a destruction
// asked for meanwhile happens now.
void RestoreReturned();

}  // namespace restore
