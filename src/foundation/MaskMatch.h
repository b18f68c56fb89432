#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// File-name masks as the backup sets write them: "*" any run of characters,
// "?" exactly one character, every other character literal ("[" included),
// letters equal in any case by Unicode simple case folding. "*.*" matches
// every name, with or without a dot; an empty mask matches nothing. Names
// are UTF-8; a byte that is not part of valid UTF-8 is one character that
// only matches itself (or "?").
namespace maskmatch {

class Mask {
 public:
  Mask() = default;  // the empty mask
  explicit Mask(std::string_view mask);

  bool Matches(std::string_view name) const;
  // True for "*.*" and for masks of "*" only: every name matches.
  bool MatchesEverything() const { return m_kind == Kind::Everything; }

 private:
  enum class Kind { Nothing, Everything, Pattern };
  Kind m_kind = Kind::Nothing;
  std::vector<std::uint32_t> m_units;  // folded characters and wildcard marks
};

// One-off match; prefer a Mask kept for many names.
bool MatchesMask(std::string_view name, std::string_view mask);

// The text with every character in lower case (Unicode simple mapping);
// bytes that are not valid UTF-8 stay as they are.
std::string LowerCase(std::string_view text);

}  // namespace maskmatch
