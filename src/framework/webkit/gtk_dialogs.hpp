// File, folder and message dialogs on GTK, answered asynchronously on the main thread.
#pragma once
#include <memory>

#include "framework/plugins/plugins.hpp"

namespace vyx::framework {

std::shared_ptr<DialogProvider> make_gtk_dialogs();

}  // namespace vyx::framework
