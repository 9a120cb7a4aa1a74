# The shell's tests: the unit tests in tests/shell link the embedded front end;
# the smoke test drives the real executable in its real window from outside,
# through WebKitWebDriver on a private X server (tests/window/driver.js).
if(TARGET test_shell)
  target_link_libraries(test_shell PRIVATE quillmarsh_ui)
endif()

find_program(QM_NODE node)
find_program(QM_WEBKIT_DRIVER WebKitWebDriver)
find_program(QM_XVFB Xvfb)
if(TARGET quillmarsh AND QM_NODE AND QM_WEBKIT_DRIVER AND QM_XVFB)
  add_test(NAME smoke_window COMMAND ${QM_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/smoke.test.js)
  set_tests_properties(smoke_window PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QM_EXE=$<TARGET_FILE:quillmarsh>;QM_WINDOW_SERVER=$<TARGET_FILE:qm_window_server>")
endif()
