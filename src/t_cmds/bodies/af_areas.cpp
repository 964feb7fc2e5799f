// The viewer's autofocus overlay: a photo's AF areas, read on the blocking pool and cached per
// file version.
#include "core/json.hpp"
#include "t_af_area/af_area.hpp"
#include "t_cmds/bodies.hpp"

template <>
struct vyx::json::Record<vyx::af::AfArea> {
  using T = vyx::af::AfArea;
  static constexpr std::string_view name = "AfArea";
  static constexpr auto fields =
      std::make_tuple(required("x", &T::x), required("y", &T::y), required("width", &T::width),
                      required("height", &T::height), required("focused", &T::focused));
};

namespace vyx::cmds {

VYX_COMMAND_BODIES(af_areas) {
  //   get_af_areas: {"filePath", "string"}
  bodies.on("get_af_areas", [](Call& call, std::string path) {
    return call.blocking([path = std::move(path)] { return af::get_af_areas_blocking(path); });
  });
}

}  // namespace vyx::cmds
