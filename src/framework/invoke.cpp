/*
 * Turns JSON values into text for the inline send, which passes only the first answer on.
 */
#include "framework/invoke.hpp"

namespace vyx::framework {

void Reply::ok(const nlohmann::json& value) { send(true, value.dump()); }

void Reply::error(const nlohmann::json& error_value) { send(false, error_value.dump()); }

void Reply::error_message(const std::string& message) { error(nlohmann::json(message)); }

}  // namespace vyx::framework
