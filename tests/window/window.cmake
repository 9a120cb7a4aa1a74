# The real launcher driven in its real windows through WebKitWebDriver
# (tests/window/driver.js); each test file starts its own X server and its own
# fixture server (qm_window_server), which stands in for every outside service.
add_executable(qm_window_server ${CMAKE_CURRENT_LIST_DIR}/fixture_server.cpp)
target_link_libraries(qm_window_server PRIVATE qm_test_support)
target_compile_options(qm_window_server PRIVATE ${QM_WARNINGS})

find_program(QM_NODE node)
find_program(QM_WEBKIT_DRIVER WebKitWebDriver)
find_program(QM_XVFB Xvfb)
if(TARGET quillmarsh AND QM_NODE AND QM_WEBKIT_DRIVER AND QM_XVFB)
  add_test(NAME window_views
    COMMAND ${QM_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_LIST_DIR}/)
  set_tests_properties(window_views PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "QM_EXE=$<TARGET_FILE:quillmarsh>;QM_WINDOW_SERVER=$<TARGET_FILE:qm_window_server>")
endif()
