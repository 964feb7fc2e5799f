// Asking a scheme handler from a test: the request goes in, the answer comes back as a future.
#pragma once
#include <future>
#include <memory>
#include <string>

#include "framework/scheme.hpp"

namespace vyx::protocol::test {

template <class Handler>
std::future<framework::SchemeResponse> ask_scheme(Handler&& handler, std::string path, std::string query) {
  auto promise = std::make_shared<std::promise<framework::SchemeResponse>>();
  auto answer = promise->get_future();
  framework::SchemeRequest req;
  req.path = std::move(path);
  req.query = std::move(query);
  handler(req, framework::SchemeResponder([promise](framework::SchemeResponse r) { promise->set_value(std::move(r)); }));
  return answer;
}

}  // namespace vyx::protocol::test
