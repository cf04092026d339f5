# cmake -DTEST=<test program> -DDIR=<working folder> -DTMP=<system temp folder> -P empty_working_folder.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR} ${TMP})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=TANDRELL_TEST_TMP TMPDIR=${TMP} ${TEST}
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST} failed (${rc})")
endif()
file(GLOB left ${DIR}/*)
if(left)
  message(FATAL_ERROR "${TEST} wrote into its working folder: ${left}")
endif()
