#pragma once

#include <filesystem>
#include <optional>

#include "environment.hpp"
#include "halvo_app/paths.hpp"

namespace halvo::paths::detail {

struct Sources {
    halvo::detail::Variable variable;
    std::optional<std::filesystem::path> account_home;  // the user database's home folder
    std::filesystem::path working_folder;               // empty when unknown
};

// The rules of `paths::app_dirs` over the given sources.
AppDirs resolve(const Sources& sources);

}  // namespace halvo::paths::detail
