#include "halvo_update/install_kind.hpp"

#include <system_error>

namespace halvo::update {

namespace fs = std::filesystem;

bool install_kind_in(const fs::path& program_folder) {
    std::error_code code;
    const bool marked = fs::is_regular_file(program_folder / "halvo-installer.txt", code);
    // Any entry under the portable name counts, a dangling link too: when in doubt, portable.
    const bool portable =
        fs::exists(fs::symlink_status(program_folder / "halvo-portable.txt", code));
    return marked && !portable;
}

bool install_kind() {
    std::error_code code;
    const fs::path program = fs::read_symlink("/proc/self/exe", code);
    if (code || program.empty()) return false;
    return install_kind_in(program.parent_path());
}

}  // namespace halvo::update
