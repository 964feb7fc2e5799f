// The metadata panel: one section of a file's details per request, cancellable by its
// identifier while the selection moves on.
#include <memory>

#include "core/json.hpp"
#include "metadata/details/details.hpp"
#include "t_cmds/bodies.hpp"
#include "t_sqlite/file_rows.hpp"

// Needed before rows_object, whose json::write call turns each DetailValue into an object with the
// keys values and source.
template <>
struct vyx::json::Record<vyx::metadata::DetailValue> {
  using T = vyx::metadata::DetailValue;
  static constexpr std::string_view name = "DetailValue";
  static constexpr auto fields = std::make_tuple(required("values", &T::values), required("source", &T::source));
};

namespace vyx::cmds {
namespace {

// Removes the request's identifier once the request is over, however it ends.
struct RequestRelease {
  std::string id;
  ~RequestRelease() { metadata::release_metadata_request(id); }
};

json::Ordered rows_object(const metadata::DetailRows& rows) {
  // Starting from an explicit object makes a section without rows come out as {} instead of null.
  json::Ordered out = json::Ordered::object();
  for (const auto& [key, value] : rows) out[key] = json::write(value);  // keys ascending
  return out;
}

}  // namespace

VYX_COMMAND_BODIES(metadata_details) {
  //   get_file_metadata_details: {"fileId", "i64"}, {"section", "string"}, {"requestId", "string"},
  //                              {"force", "bool?"}, {"refreshKey", "string?"}
  bodies.on("get_file_metadata_details", [](Call& call, std::int64_t file_id, std::string section,
                                             std::string request_id, std::optional<bool> force,
                                             std::optional<std::string> refresh_key) -> Later {
    // The gate comes first, so a request it refuses costs no database read.
    auto gated = metadata::metadata_request_gate(request_id);
    if (!gated) {
      // The error is answered on the spot, and the empty Later tells that no pool work follows.
      call.take_reply().error(gated.error());
      return Later{};
    }
    // A handle to the request's shared state: the body looks at its cancelled flag, and the pool's
    // closure keeps a copy of it.
    metadata::RequestHandle state = *gated;
    auto release = std::make_shared<RequestRelease>(RequestRelease{request_id});
    // Called at once, so that each early return and VYX_TRY inside ends in the single error answer
    // below. Capturing by reference is sound only because of that immediate call. It moves section
    // and refresh_key away, so neither may be used afterwards.
    auto request = [&]() -> Result<metadata::DetailsRequest> {
      // A request cancelled before it starts skips the lookup and fails with the cancelled code,
      // which sets it apart from a real failure.
      if (state->cancelled) return fail(ErrorCode::cancelled, std::string(metadata::kRequestCancelled));
      VYX_TRY(std::optional<db::AFile> file, db::load_file(file_id));
      if (!file) return fail("File not found");
      if (!file->file_path) return fail("File has no path");
      // Looked at again because the flag can be raised while the row is being read.
      if (state->cancelled) return fail(ErrorCode::cancelled, std::string(metadata::kRequestCancelled));
      return metadata::DetailsRequest{*file->file_path, std::move(section), std::move(refresh_key), force.value_or(false)};
    }();
    if (!request) {
      call.take_reply().error(request.error());
      return Later{};
    }
    // The closure owns the request, the state and the release object, since the body has returned
    // by the time the pool runs it.
    return call.blocking([request = std::move(*request), state, release]() -> Result<json::Ordered> {
      // The state goes along so that the reading can notice a cancellation while it is under way.
      VYX_TRY(metadata::DetailRows rows, metadata::metadata_details_blocking(request, *state));
      return rows_object(rows);
    });
  });
  //   cancel_file_metadata_requests: {"requestIds", "[string]"}
  bodies.on("cancel_file_metadata_requests", [](Call&, std::vector<std::string> ids) -> Status {
    return metadata::metadata_requests().cancel(ids);
  });
}

}  // namespace vyx::cmds
