/*
 * Holds one process-wide lookup in a function-local static. getMessage returns "" until
 * setMessageLookup installs a non-empty one.
 */
#include "controls/Messages.h"

#include <utility>

namespace controls {
namespace {

MessageLookup& lookup() {
  static MessageLookup l;
  return l;
}

}  // namespace

void setMessageLookup(MessageLookup l) { lookup() = std::move(l); }

std::string getMessage(std::string_view key) {
  if (!lookup()) return {};
  return lookup()(key);
}

}  // namespace controls
