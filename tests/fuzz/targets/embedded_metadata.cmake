list(APPEND fuzz_deps vyx_metadata vyx_testkit)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/targets/embedded_metadata.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             VYX_METADATA_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/metadata")
