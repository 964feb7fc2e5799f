# Included after each executable's suites (gtest_suites_list.cmake): the seconds the longest
# sanitizer suites take on two cores, so that CTest starts them first. CTest orders a run longest
# first by the times of the last run in its build folder, and by COST where it has none; a fresh
# clone has none and took the suites in folder order, so the longest (55 s) came last and ran
# alone at the end. Only the order changes; a name that no suite has is ignored.
foreach(entry IN ITEMS
    "test_t_sqlite_query:StoredValues/ViewCacheAnswers 55"
    "test_t_sqlite_query:LocalTimeSql 13"
    "test_t_cmds_indexing:IndexJob 13"
    "test_t_sqlite_query:ViewCacheWrites 11"
    "test_t_paste:UrlImport 10"
    "test_t_config:ConfigLockTest 9"
    "test_t_sqlite_query:LocalPeriodStartsInARow 8"
    "test_t_sqlite:ConnectionPool 7"
    "test_t_cmds_video:PrepareVideo 6"
    "test_t_cmds_backup:Backup 6"
    "test_t_video:FfprobeCommand 5"
    "test_t_cmds_collections:CollectionMembershipAndWindows 5"
    "test_t_cache_storage:Generation 5")
  string(REPLACE " " ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 cost)
  set_tests_properties("${name}" PROPERTIES COST "${cost}")
endforeach()
