#pragma once

#include <cstdint>

class QWidget;

namespace platform {
class Form;
}

// Branding values and the skin of the windows.
namespace modBranding {

// Sets the branding values of App() from the generated version information:
// ProgramName, CompanyName, Website, ProductNumber 0, SkinEnabled True,
// BannerEnabled False, BannerURL "" and WebsiteURL.
void InitBranding();

// Colours the window's controls with the colours of App().SkinObject, then
// skins the window itself. Windows take this step through the window
// base's LoadSkin, which asks App().SkinEnabled first. A failure is reported once to ErrorIn and returns false; nothing waits.
bool ApplySkin(platform::Form& window);

// The colouring step of ApplySkin, by each control's type name (compared
// exactly): "CommandButton" gets Button = c2; "TextBox", "ComboBox",
// "FileListBox", "DirListBox", "DriveListBox", "ListBox" and "ListView" get
// Base = c2 and Text = c3; "PictureBox" gets Window = c4, filled. c5 is not
// used. Colours are 0xRRGGBB. Throws AppError (438) at a control of a listed
// type that is no widget; ApplySkin reports it.
void SetControlColors(platform::Form& window, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4, std::uint32_t c5);

// Puts the window's banner browser wbBanner into a new picture box "picBox"
// 20 pixels narrower, hides wbPicture and opens App().BannerURL (an empty
// address opens nothing). False, reported to ErrorIn, when the window lacks
// either control.
bool ShowBanner(platform::Form& window);

// Keeps the window above the others (or returns it to the normal order). A
// shown window stays shown.
void SetOnTop(QWidget& window, bool onTop);

}  // namespace modBranding
