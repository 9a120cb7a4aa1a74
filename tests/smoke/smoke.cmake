# The shell's tests: the unit tests in tests/shell link the embedded front end;
# the smoke test starts the real executable under Xvfb.
if(TARGET test_shell)
  target_link_libraries(test_shell PRIVATE quillmarsh_ui)
endif()

find_program(QM_XVFB_RUN xvfb-run)
if(TARGET quillmarsh AND QM_XVFB_RUN)
  add_test(NAME smoke_window
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_smoke.sh $<TARGET_FILE:quillmarsh> ${CMAKE_BINARY_DIR}/smoke ${QM_OFFLINE_ENDPOINTS})
  set_tests_properties(smoke_window PROPERTIES TIMEOUT 200)
endif()
