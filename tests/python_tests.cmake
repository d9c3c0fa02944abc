# Run by CTest each time before it runs or lists the tests (the tests
# folder's TEST_INCLUDE_FILES), with python, tests_folder and command set:
# registers every test that unittest's own loader finds in each *_test.py
# of tests_folder (list_tests.py says how), as PREFIX.CLASS.TEST, PREFIX
# being the file's name without _test.py. Each is run as
#
#     python FILE.py COMMAND... -- CLASS.TEST
#
# with status 77 for a skip. A file whose tests cannot be had is a test of
# its own, PREFIX, that runs the file whole and so fails with the reason.
# readme_test.py runs a document's commands, not unittest's tests: it is a
# test of its own in CMakeLists.txt.
file(GLOB scripts ${tests_folder}/*_test.py)
list(FILTER scripts EXCLUDE REGEX "/readme_test[.]py$")
execute_process(COMMAND ${python} ${tests_folder}/list_tests.py ${scripts} -- ${command}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "list_tests.py failed (${status}): the Python tests are not registered")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([^\t]+)\t(.*)$" _ "${line}")
  set(script "${CMAKE_MATCH_1}")
  set(test_id "${CMAKE_MATCH_2}")
  get_filename_component(stem ${script} NAME_WE)
  string(REGEX REPLACE "_test$" "" prefix ${stem})
  if(test_id STREQUAL "")
    add_test(${prefix} ${python} ${script} ${command})
    set_tests_properties(${prefix} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(${prefix}.${test_id} ${python} ${script} ${command} -- ${test_id})
    set_tests_properties(${prefix}.${test_id} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endforeach()
