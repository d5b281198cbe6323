# The host extension as Ruby loads it: its exports called through Fiddle in
# the host script's order, the unattended export tool, and the online
# material browser against a web server of the test's on 127.0.0.1.
find_program(CX_RUBY ruby REQUIRED)
foreach(script extension_test export_model_test cloud_material_test)
  cx_add_test(NAME Ruby.${script} COMMAND ${CX_RUBY} ${CMAKE_CURRENT_LIST_DIR}/${script}.rb)
  set_tests_properties(Ruby.${script} PROPERTIES
    LABELS ruby
    TIMEOUT 120
    ENVIRONMENT "CANDELORIX_EXTENSION=$<TARGET_FILE:CandelorixExtension>;QT_QPA_PLATFORM=offscreen;CX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endforeach()
