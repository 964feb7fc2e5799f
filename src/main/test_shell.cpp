/*
 * Pairs a recording shell with a control handler that shares it and serves its recorded requests
 * as JSON. Other paths fall through to the next handler.
 */
#include "main/test_shell.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "framework/loopback/http.hpp"

namespace vyx::app {

TestShell make_test_shell(framework::ControlHandler next) {
  auto shell = std::make_shared<platform::FakeShell>();
  framework::ControlHandler control = [shell, next = std::move(next)](const framework::loopback::HttpRequest& req) {
    if (req.path != "/__vyx/ctl/shell-log") return next(req);
    // Made as an array from the start, so an empty log is sent as [] and not null.
    nlohmann::json log = nlohmann::json::array();
    for (const auto& r : shell->requests()) log.push_back({{"action", r.action}, {"target", r.target}});
    auto text = vyx::json::dump_value(log);
    return framework::SchemeResponse::bytes("application/json", std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  return {shell, std::move(control)};
}

}  // namespace vyx::app
