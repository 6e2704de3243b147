#pragma once

namespace halvo::panic {

// Installs the application's panic hook over the one installed before it (the logger's panic
// log), which still runs first for every panic.
void install_hook();

}  // namespace halvo::panic
