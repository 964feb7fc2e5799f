#include "t_cmds/paste/import_steps.hpp"

namespace vyx::paste {
namespace {

constexpr const char* kNotLinked = "Importing copied files is not available in this build";

}  // namespace

ImportSteps program_import_steps() {
  ImportSteps steps;
  steps.pair_sources = [](const std::vector<std::string>& paths, bool) {
    std::vector<ImportUnit> units;
    for (const auto& p : paths) units.push_back({p, std::nullopt});
    return units;
  };
  steps.list_dir = [](const std::string&) -> Result<ReservedStems> { return fail(kNotLinked); };
  steps.import_pair = [](const ImportUnit&, std::int64_t, const std::string&, ReservedStems&)
      -> Result<std::vector<db::AFile>> { return fail(kNotLinked); };
  steps.import_lone = [](const std::string&, std::int64_t, const std::string&) -> Result<db::AFile> {
    return fail(kNotLinked);
  };
  steps.collect_name = [](ReservedStems&, const std::string&) {};
  steps.pair_rows = [](std::int64_t, const std::vector<db::AFile>&, bool) -> Status { return ok(); };
  return steps;
}

}  // namespace vyx::paste
