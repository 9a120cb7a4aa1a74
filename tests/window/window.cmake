# The real launcher driven in its real windows through WebKitWebDriver
# (tests/window/driver.js); each test file starts its own X server and its own
# fixture server (qm_window_server), which stands in for every outside service.
# A user's day (day.test.js) brings qm_standins, which answers as every
# service that day needs.
add_executable(qm_window_server ${CMAKE_CURRENT_LIST_DIR}/fixture_server.cpp)
target_link_libraries(qm_window_server PRIVATE qm_test_support)
target_compile_options(qm_window_server PRIVATE ${QM_WARNINGS})
add_executable(qm_standins ${CMAKE_CURRENT_LIST_DIR}/standins.cpp)
target_link_libraries(qm_standins PRIVATE qm_test_support)
target_compile_definitions(qm_standins PRIVATE QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_compile_options(qm_standins PRIVATE ${QM_WARNINGS})

find_program(QM_NODE node)
find_program(QM_WEBKIT_DRIVER WebKitWebDriver)
find_program(QM_XVFB Xvfb)
if(TARGET quillmarsh AND QM_NODE AND QM_WEBKIT_DRIVER AND QM_XVFB)
  # One ctest entry per file, so they can run side by side.
  file(GLOB QM_WINDOW_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
  foreach(file ${QM_WINDOW_TESTS})
    get_filename_component(walk ${file} NAME_WE)
    add_test(NAME window_${walk} COMMAND ${QM_NODE} --test ${file})
    set_tests_properties(window_${walk} PROPERTIES
      TIMEOUT 900
      ENVIRONMENT
        "QM_EXE=$<TARGET_FILE:quillmarsh>;QM_WINDOW_SERVER=$<TARGET_FILE:qm_window_server>;QM_STANDINS=$<TARGET_FILE:qm_standins>")
  endforeach()
  # It times how long the window takes to draw: alone, so that the other
  # tests do not take its cores.
  set_tests_properties(window_description PROPERTIES RUN_SERIAL TRUE)
endif()

# The shell itself on an X server of the test's own: its file dialogs and
# its windows' first frame.
if(TARGET quillmarsh_shell AND QM_XVFB)
  foreach(name dialog_answer first_frame)
    add_executable(test_window_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
    target_link_libraries(test_window_${name} PRIVATE quillmarsh_shell GTest::gtest_main)
    target_include_directories(test_window_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(test_window_${name} PRIVATE ${QM_WARNINGS})
    add_test(NAME window_${name} COMMAND test_window_${name})
    set_tests_properties(window_${name} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
