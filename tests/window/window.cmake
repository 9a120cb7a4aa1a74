# The real launcher driven in its real windows through WebKitWebDriver
# (tests/window/driver.js); each test file starts its own X server.
find_program(QM_NODE node)
find_program(QM_WEBKIT_DRIVER WebKitWebDriver)
find_program(QM_XVFB Xvfb)
if(TARGET quillmarsh AND QM_NODE AND QM_WEBKIT_DRIVER AND QM_XVFB)
  add_test(NAME window_views
    COMMAND ${QM_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_LIST_DIR}/)
  set_tests_properties(window_views PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "QM_EXE=$<TARGET_FILE:quillmarsh>")
endif()
