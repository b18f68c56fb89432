#pragma once

#include <string>

// What the folder tree window needs of the window whose source list it
// fills: the wizard or the properties window.
namespace editor {

class SourceListReceiver {
 public:
  virtual ~SourceListReceiver() = default;
  // Adds the path to the source list, or refuses it with the window's own message.
  virtual bool StickIconOntoListView(const std::string& strFile) = 0;
  // Scrolls the source list to its left edge.
  virtual void ScrollSourceListLeft() = 0;
};

}  // namespace editor
