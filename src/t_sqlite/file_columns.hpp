// The columns of the shared file SELECT (afile_select_sql) come from one table of
// {SQL expression, member}, which also drives AFile::from_row: the two cannot disagree.
#pragma once
#include <cstddef>

namespace vyx::db {

// The number of columns of the file SELECT, which is also the number AFile::from_row reads.
std::size_t afile_column_count();

}  // namespace vyx::db
