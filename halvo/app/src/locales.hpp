#pragma once

#include <string>
#include <vector>

#include "environment.hpp"

namespace halvo::i18n::detail {

// The user's preferred locale names in order: the entries of LANGUAGE, then the locale of
// messages (LC_ALL, else LC_MESSAGES, else LANG). Empty entries are left out.
std::vector<std::string> preferred_locales(const halvo::detail::Variable& variable);

}  // namespace halvo::i18n::detail
