#pragma once

#include <filesystem>

namespace halvo::update {

// Whether this copy was installed by the installer (true) or runs portable (false). The
// installer leaves "halvo-installer.txt" beside the program it installs. A copy counts as
// installed exactly when, in the folder of the running program file, "halvo-installer.txt" is a
// regular file (a link to one counts) and nothing named "halvo-portable.txt" exists. The files'
// contents are not read. Only an installed copy hands itself to an installer.
bool install_kind();

// The same rule for a given program folder.
bool install_kind_in(const std::filesystem::path& program_folder);

}  // namespace halvo::update
