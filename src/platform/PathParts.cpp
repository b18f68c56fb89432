/*
 * Splits slash-separated paths into components and rebuilds them, rejecting any path with a ".."
 * component; JoinUnder and IsStrictlyBelow both go through SplitRoot.
 */
#include "platform/PathParts.h"

#include <vector>

namespace platform {
namespace {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    // Empty pieces are skipped, so "/a//b/" gives "a" and "b".
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

bool HasDotDot(std::string_view path) {
  for (auto c : components(path))
    if (c == "..") return true;
  return false;
}

std::optional<PathParts> SplitRoot(std::string_view path) {
  if (HasDotDot(path)) return std::nullopt;
  PathParts parts;
  if (!path.empty() && path.front() == '/') parts.root = "/";
  // "/" alone has no trailing slash; "/a//b/" gives root "/", rest "a/b" and trailingSlash true.
  parts.trailingSlash = path.size() > 1 && path.back() == '/';
  bool first = true;
  for (auto c : components(path)) {
    if (!first) parts.rest += '/';
    parts.rest.append(c);
    first = false;
  }
  return parts;
}

std::optional<std::string> JoinUnder(std::string_view base, std::string_view path) {
  auto b = SplitRoot(base);
  auto p = SplitRoot(path);
  if (!b || !p) return std::nullopt;
  std::string out = b->root + b->rest;
  // The path's root is dropped: base "/srv" with "/x/y" gives "/srv/x/y"; an empty path gives the
  // base, or "/" when that is empty too.
  if (p->rest.empty()) return out.empty() ? std::string("/") : out;
  if (out.empty() || out.back() != '/') out += '/';
  out += p->rest;
  return out;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (name.empty()) return out;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool IsStrictlyBelow(std::string_view inner, std::string_view outer) {
  auto i = SplitRoot(inner);
  auto o = SplitRoot(outer);
  if (!i || !o || !i->absolute() || !o->absolute()) return false;
  for (auto c : components(i->rest))
    if (c == ".") return false;
  if (o->rest.empty()) return !i->rest.empty();
  // The slash check keeps "/a/bc" from counting as below "/a/b".
  return i->rest.size() > o->rest.size() && i->rest.compare(0, o->rest.size(), o->rest) == 0 &&
         i->rest[o->rest.size()] == '/';
}

}  // namespace platform
