#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The exclude filter's pattern rules, compared case-sensitively over whole
// texts: "*" any run of characters (none included), "?" any one character,
// "#" any one ASCII digit, "[list]" any one listed character with ranges
// written "a-z", "[!list]" any one character not listed; everything else
// matches itself. Characters are UTF-8 code points; a byte that is not valid
// UTF-8 is one character of its own. A "[" without its "]" stands for itself;
// a "-" first or last in a list is listed itself, and a "]" right after "["
// or "[!" is listed too.
namespace engine {

bool Like(std::string_view text, std::string_view pattern);

// A pattern compiled once, for testing many texts.
class LikePattern {
 public:
  explicit LikePattern(std::string_view pattern);
  ~LikePattern();
  LikePattern(LikePattern&&) noexcept;
  LikePattern& operator=(LikePattern&&) noexcept;

  bool Matches(std::string_view text) const;
  // The same over a text already split into characters (see ExcludeFilter).
  bool MatchesDecoded(const std::vector<std::uint32_t>& text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> m_compiled;
};

// The include masks as the file search takes them: "*.*;" for an empty or
// blank text; every "," and ";" turned into "|", every blank removed.
std::string IncludeMasks(const std::string& include);

// The exclude masks: the text split at ";" and ",", each trimmed of blanks.
// Empty for an empty or blank text.
std::vector<std::string> ExcludeMasks(const std::string& exclude);

// The exclude masks compiled; a path is excluded when it matches any.
class ExcludeFilter {
 public:
  explicit ExcludeFilter(const std::vector<std::string>& masks);
  bool Excludes(std::string_view path) const;
  bool Empty() const { return m_patterns.empty(); }

 private:
  std::vector<LikePattern> m_patterns;
};

}  // namespace engine
