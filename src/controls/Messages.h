#pragma once

#include <functional>
#include <string>
#include <string_view>

// The message texts the controls show. The controls do not know the
// program's message table; the window that places them passes its lookup.
namespace controls {

using MessageLookup = std::function<std::string(std::string_view key)>;

// Sets the lookup; an empty function restores the default, which knows no key.
void setMessageLookup(MessageLookup lookup);

// The text for a key, or "" when no lookup is set or it has none.
std::string getMessage(std::string_view key);

}  // namespace controls
