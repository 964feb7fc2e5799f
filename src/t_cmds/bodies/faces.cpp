// Face and person commands of the people panel. Each database command holds one pooled
// connection of the current library for its whole run.
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_sqlite/faces/faces.hpp"
#include "t_cmds/states/face_index_states.hpp"
#include "t_cmds/states/face_state.hpp"
#include "t_face/face_index_job.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::cmds {
namespace {

// `clusterEpsilon` is a single-precision number: a value of another type is refused with the
// single-precision reader's own words ("expected f32"), not those of the shared double reader.
struct SingleFloat {
  float value = 0;
};

}  // namespace

// The specialization sits outside the unnamed namespace because it must belong to the namespace of
// the primary template. Its text matches the type name that the reader below puts in its refusal.
template <>
struct ArgName<SingleFloat> {
  static constexpr std::string_view value = "f32";
};

}  // namespace vyx::cmds

// Whole numbers are accepted as well as fractions, so 1 reads as 1.0f and 0.4 as the nearest float
// to it. Strings, booleans and other kinds take the default branch and leave `out` untouched.
template <>
struct vyx::json::Convert<vyx::cmds::SingleFloat> {
  static Status read(const Node& n, vyx::cmds::SingleFloat& out) {
    switch (n.kind) {
      case Node::Kind::Float: out.value = static_cast<float>(n.float_value); return {};
      case Node::Kind::Int: out.value = static_cast<float>(n.int_value); return {};
      case Node::Kind::UInt: out.value = static_cast<float>(n.uint_value); return {};
      default: return invalid_type(n, "f32");
    }
  }
  static Ordered write(const vyx::cmds::SingleFloat& v) { return v.value; }
};

namespace vyx::cmds {
namespace {

// Runs `work` on a pooled connection; a failure, the connection's included, answers `text`.
template <class F>
auto on_connection(fmt::format_string<std::string&> text, F&& work)
    -> Result<typename decltype(work(std::declval<db::PooledConnection&>()))::value_type> {
  // `conn` lives until the function returns, so `work` may use the connection freely but must not
  // keep a reference to it in its result.
  auto conn = db::open_pooled_connection();
  // `work` is not run at all here. Both returns must have one type, which is why the signature
  // spells it out from the `value_type` of what `work` returns.
  if (!conn) return fail_wrapped(text, std::move(conn).error());
  return wrap_error(work(*conn), text);
}

}  // namespace

VYX_COMMAND_BODIES(faces) {
  bodies.on("index_faces",
            [](Call& call, State<FaceState> models, State<FaceIndexCancellation> cancel,
               State<FaceIndexingStatus> status, State<FaceIndexProgressState> progress,
               std::optional<SingleFloat> epsilon) -> Status {
              const Services services = services_of(call);
              if (!services.face_index) return fail("Face indexing is not available");
              face::FaceIndexEnv env;
              env.onnx = services.onnx_runtime;
              // The sink is captured by value, so the emitter holds no reference to `call`. Events
              // go out as ready-made text.
              env.emit = [sink = call.event_text_sink()](std::string_view event, std::string payload) {
                sink(event, std::move(payload), std::nullopt);
              };
              env.render = services.face_crops;
              // The default applies only when the argument is absent: the test is on the optional,
              // so an explicit 0 is passed on as 0. The four states go over as shared handles, the
              // same ones the cancel and status commands lock.
              return services.face_index->start(epsilon ? epsilon->value : face::kDefaultClusterEpsilon,
                                                {models.shared(), cancel.shared(), status.shared(), progress.shared()},
                                                std::move(env));
            });

  // Raises the flag and returns without waiting for the job. The running status is not changed
  // here, so `is_face_indexing` can still answer true afterwards.
  bodies.on("cancel_face_index", [](Call&, State<FaceIndexCancellation> state) {
    std::lock_guard lock(state->mutex);
    state->cancelled = true;
  });

  bodies.on("reset_faces", [](Call& call) -> Status {
    // A running job would go on writing faces of images it marked before the reset.
    if (auto status = call.states().try_get<FaceIndexingStatus>()) {
      std::lock_guard lock(status->mutex);
      if (status->running) return fail("Error while resetting faces: Face indexing is running");
    }
    return on_connection("Error while resetting faces: {}",
                         [](db::PooledConnection& c) { return faces::reset_faces(c.connection_mut()); });
  });

  // Answers a pair: `[false, null]` when idle, `[true, progress]` while a job runs.
  bodies.on("is_face_indexing",
            [](Call&, State<FaceIndexingStatus> status, State<FaceIndexProgressState> progress) {
              bool running = false;
              {
                // The status lock is released before the progress lock is taken, so the two are
                // never held together here. A job that ends in between is still reported as
                // running, with the progress found at that moment.
                std::lock_guard lock(status->mutex);
                running = status->running;
              }
              if (!running) return json::Ordered::array({false, nullptr});
              FaceIndexProgress copy;
              {
                std::lock_guard lock(progress->mutex);
                // Copied under the lock so that the JSON is built after its release.
                copy = progress->progress;
              }
              return json::Ordered::array({true, json::write(copy)});
            });

  bodies.on("get_face_stats", [](Call&) {
    // The explicit `Result` gives the lambda the `value_type` that `on_connection` needs for its
    // return type.
    return on_connection("Error while getting face stats: {}",
                         [](db::PooledConnection& c) { return Result<faces::FaceStats>(faces::face_stats(*c)); });
  });

  bodies.on("get_persons", [](Call&, std::int64_t sort) {
    // Capturing by reference is sound because `on_connection` calls the lambda before it returns.
    return on_connection("Error while getting persons: {}",
                         [&](db::PooledConnection& c) { return faces::list_persons(*c, sort); });
  });

  bodies.on("get_persons_page", [](Call&, config::PersonPageRequest request) {
    return on_connection("Error while getting persons page: {}",
                         [&](db::PooledConnection& c) { return faces::persons_page(*c, request); });
  });

  bodies.on("rename_person", [](Call&, std::int64_t person_id, std::string name) {
    return on_connection("Error while renaming person: {}",
                         [&](db::PooledConnection& c) { return faces::rename_person(*c, person_id, name); });
  });

  bodies.on("delete_person", [](Call&, std::int64_t person_id) {
    return on_connection("Error while deleting person: {}",
                         [&](db::PooledConnection& c) { return faces::delete_person(*c, person_id); });
  });

  bodies.on("get_faces_for_file", [](Call&, std::int64_t file_id) {
    return on_connection("Error while getting faces for file: {}",
                         [&](db::PooledConnection& c) { return faces::faces_for_file(*c, file_id); });
  });

  bodies.on("get_person_thumbnail", [](Call& call, std::int64_t person_id) {
    const Services services = services_of(call);
    return on_connection("Error while getting person thumbnail: {}", [&](db::PooledConnection& c) {
      // The crop source is the one `index_faces` hands to its job as `render`.
      return faces::person_thumbnail(*c, person_id, services.face_crops);
    });
  });
}

}  // namespace vyx::cmds
