#pragma once
// Hands a link to the desktop's own opener (the user's browser, mail or
// telephone program).

#include <functional>
#include <string>

#include "result.h"

namespace orvanta::platform {

using LinkOpener = std::function<Result<void>(const std::string& link)>;

// Opens the link with the current opener: the desktop's, unless replaced.
Result<void> open_link(const std::string& link);

// Replaces the opener (tests use this so that no browser starts); an empty
// function restores the desktop's. Returns the opener it replaced.
LinkOpener replace_link_opener(LinkOpener opener);

// The desktop's opener itself (one per backend).
Result<void> open_with_desktop(const std::string& link);

}  // namespace orvanta::platform
