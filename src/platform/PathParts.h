#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A path split into its root ("/" for an absolute path, "" for a relative
// one) and the rest (the path after the root, without leading "/", repeated
// "/" collapsed, trailing "/" dropped). Every routine that mirrors, strips or
// joins paths goes through this, so ".." can never climb out of a folder.
struct PathParts {
  std::string root;
  std::string rest;
  bool trailingSlash = false;

  bool absolute() const { return root == "/"; }
};

// nullopt when any component of the path is "..".
std::optional<PathParts> SplitRoot(std::string_view path);

// True when the path has a ".." component.
bool HasDotDot(std::string_view path);

// base + "/" + the rest of `path` (a mirror of an absolute path below base).
// nullopt when either holds "..".
std::optional<std::string> JoinUnder(std::string_view base, std::string_view path);

// A folder and a name below it with one "/" between them: the name alone
// when there is no folder, the folder alone when there is no name. The one
// way local and remote paths are put together; nothing is checked (JoinUnder
// is for paths that must stay below a base).
std::string JoinPath(std::string_view folder, std::string_view name);

// True when `inner` lies strictly below `outer` (both absolute, no "..").
bool IsStrictlyBelow(std::string_view inner, std::string_view outer);

}  // namespace platform
