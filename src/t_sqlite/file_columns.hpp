// The columns of the shared file SELECT (afile_select_sql) and of the album and folder SELECTs
// come from tables of {SQL expression, member}, which also drive the records' from_row: the
// two sides cannot disagree. The counts let tests check the prepared statements.
#pragma once
#include <cstddef>

namespace vyx::db {

// The number of columns of the file SELECT, which is also the number AFile::from_row reads.
std::size_t afile_column_count();
std::size_t album_column_count();
std::size_t folder_column_count();

}  // namespace vyx::db
