// Launch at login through an XDG autostart entry: launch at login is on
// exactly when the entry file exists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlevo::platform::desktop::login_item {

// $XDG_CONFIG_HOME/autostart/parlevo.desktop
std::filesystem::path entry_path();

// The entry's text for `executable`, quoted for the Exec key.
std::string entry_text(const std::filesystem::path& executable);
// `arg` as one quoted argument of an Exec key.
std::string quote_exec_arg(std::string_view arg);

// Whether the entry exists, or the error text when that cannot be told.
core::Result<bool> is_enabled();
// Writes the entry for the running program (creating the folder) or deletes it.
core::Status set_enabled(bool enabled);

}  // namespace parlevo::platform::desktop::login_item

namespace parlevo::platform::desktop {
// login_item::is_enabled, false on error.
bool launch_at_login_enabled();
}  // namespace parlevo::platform::desktop
