# The embedded front end. tools/embed_ui compresses every file under ui/ with
# brotli into a generated source and records the script hashes of the pages'
# security policy; quillmarsh_ui holds that table with its lookup (no toolkit,
# so the tests link it too). A build step checks the recorded hashes against
# the digests of the embedded bytes before the executable is linked.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_executable(qm_embed_ui
  ${PROJECT_SOURCE_DIR}/tools/embed_ui/embed_ui.cpp
  ${PROJECT_SOURCE_DIR}/app/shell/ui/inline_scripts.cpp)
target_compile_options(qm_embed_ui PRIVATE ${QM_WARNINGS})
target_link_libraries(qm_embed_ui PRIVATE quillmarsh_core PkgConfig::BROTLI)

file(GLOB_RECURSE QM_UI_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/*)
set(QM_UI_GENERATED ${CMAKE_BINARY_DIR}/generated/ui_files.cpp)
add_custom_command(OUTPUT ${QM_UI_GENERATED}
  COMMAND qm_embed_ui ${PROJECT_SOURCE_DIR}/ui ${QM_UI_GENERATED}
  DEPENDS qm_embed_ui ${QM_UI_FILES}
  COMMENT "Embedding the front end")

file(GLOB QM_UI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/shell/ui/*.cpp)
add_library(quillmarsh_ui STATIC ${QM_UI_GENERATED} ${QM_UI_SOURCES})
target_include_directories(quillmarsh_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(quillmarsh_ui PRIVATE ${QM_WARNINGS})
target_link_libraries(quillmarsh_ui PUBLIC quillmarsh_core PkgConfig::BROTLI)

add_executable(qm_check_ui ${PROJECT_SOURCE_DIR}/tools/embed_ui/check_ui.cpp)
target_compile_options(qm_check_ui PRIVATE ${QM_WARNINGS})
target_link_libraries(qm_check_ui PRIVATE quillmarsh_ui)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/generated/ui_checked.stamp
  COMMAND qm_check_ui
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/generated/ui_checked.stamp
  DEPENDS qm_check_ui
  COMMENT "Checking the policy hashes of the embedded front end")
add_custom_target(qm_ui_checked ALL DEPENDS ${CMAKE_BINARY_DIR}/generated/ui_checked.stamp)

if(TARGET quillmarsh_shell)
  # The pure front-end sources live in quillmarsh_ui, not in the shell library.
  target_link_libraries(quillmarsh_shell PUBLIC quillmarsh_ui)
  add_dependencies(quillmarsh qm_ui_checked)
endif()
