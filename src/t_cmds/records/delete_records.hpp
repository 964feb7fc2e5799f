// The records of the file delete commands: the files of a batch, what the user selected (so the
// task can tell that the library or the pairs changed since; a companion may be null), and the
// result of every delete.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "t_cmds/fileops/delete_files.hpp"

namespace vyx::cmds {

// The records are the deletion's own (fileops/delete_files.hpp); here they get their JSON forms.
using fileops::BatchDeleteFile;
using fileops::BatchDeleteResult;
using fileops::FileDeleteSelection;
using fileops::RawPairDeleteScope;

}  // namespace vyx::cmds

namespace vyx::json {

template <>
struct Record<cmds::BatchDeleteFile> {
  using T = cmds::BatchDeleteFile;
  static constexpr std::string_view name = "BatchDeleteFile";
  static constexpr auto fields =
      std::make_tuple(required("fileId", &T::file_id), required("filePath", &T::file_path));
};
extern template struct Codec<cmds::BatchDeleteFile>;

// Given as its name ("both"), or as an object whose one key is the name with a null value
// ({"both": null}), the two forms the interface has always sent.
template <>
struct Convert<cmds::RawPairDeleteScope> {
  static Status read(const Node& n, cmds::RawPairDeleteScope& out);
  static Ordered write(const cmds::RawPairDeleteScope& v);
};

template <>
struct Record<cmds::FileDeleteSelection> {
  using T = cmds::FileDeleteSelection;
  static constexpr std::string_view name = "FileDeleteSelection";
  static constexpr auto fields =
      std::make_tuple(required("libraryId", &T::library_id), required("scope", &T::scope),
                      required("companions", &T::companions));
};
extern template struct Codec<cmds::FileDeleteSelection>;

template <>
struct Record<cmds::BatchDeleteResult> {
  using T = cmds::BatchDeleteResult;
  static constexpr std::string_view name = "BatchDeleteResult";
  static constexpr auto fields = std::make_tuple(required("deletedFileIds", &T::deleted_file_ids),
                                                 required("failedCount", &T::failed_count),
                                                 required("trashFailedFileIds", &T::trash_failed_file_ids));
};
extern template struct Codec<cmds::BatchDeleteResult>;

}  // namespace vyx::json
