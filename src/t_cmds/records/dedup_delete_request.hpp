// What `dedup_delete` deletes: the record and its JSON form belong to the duplicate module
// (t_dedup/delete_plan.hpp); the commands name it here.
#pragma once
#include "t_dedup/delete_plan.hpp"

namespace vyx::cmds {
using dedup::DedupDeleteRequest;
}  // namespace vyx::cmds
