// The metadata panel's request registry: every details request carries an identifier that the
// panel can cancel when the selection moves on, also before the request itself arrives (the
// identifier is then registered already cancelled). Entries that nobody holds are swept after
// 300 seconds; at most 1,024 are kept.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace vyx::metadata {

inline constexpr std::string_view kInvalidRequestToken = "Invalid metadata request token";
inline constexpr std::string_view kTooManyRequests = "Too many metadata requests";
inline constexpr std::string_view kRequestCancelled = "Metadata request cancelled";
inline constexpr std::string_view kTooManyCancelTokens = "Too many metadata cancellation tokens";
inline constexpr std::size_t kMaxRequestTokenBytes = 128;
inline constexpr std::size_t kMaxLiveRequests = 1023;  // others, when a new identifier arrives
inline constexpr std::size_t kMaxCancelTokens = 32;
inline constexpr std::chrono::seconds kRequestSweepAge{300};

struct RequestState {
  std::atomic<bool> cancelled{false};
};
using RequestHandle = std::shared_ptr<RequestState>;

class MetadataRequestRegistry {
 public:
  explicit MetadataRequestRegistry(const Clock& clock = system_clock()) : clock_(&clock) {}

  // The identifier's shared state, registered when new.
  Result<RequestHandle> gate(std::string_view id);
  void release(std::string_view id);
  // Gates and cancels each identifier in order; the first refusal ends it. More than 32 cancel
  // nothing.
  Status cancel(const std::vector<std::string>& ids);
  std::size_t size() const;

 private:
  struct Entry {
    RequestHandle state;
    std::chrono::steady_clock::time_point made;
  };
  const Clock* clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide registry.
MetadataRequestRegistry& metadata_requests();
inline Result<RequestHandle> metadata_request_gate(std::string_view id) { return metadata_requests().gate(id); }
inline void release_metadata_request(std::string_view id) { metadata_requests().release(id); }

}  // namespace vyx::metadata
