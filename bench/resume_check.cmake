# render_bench --resume of a render data file it saved itself gives the same
# picture: render, save the picture and the render data, then resume the
# data with no pass and save the picture again.
#   cmake -DBENCH=<render_bench> -DMODEL=<model> -DDIR=<scratch folder> -P resume_check.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${BENCH} ${MODEL} --width 64 --height 48 --passes 3 --threads 2
                        --out ${DIR}/first.png --save-data ${DIR}/render.cdz
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the first render failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${BENCH} ${MODEL} --resume ${DIR}/render.cdz --threads 2 --out ${DIR}/resumed.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the resumed render failed (${rc}): ${err}")
endif()
if(NOT out MATCHES "passes=0 width=64 height=48 threads=2 seconds=")
  message(FATAL_ERROR "unexpected last line: ${out}")
endif()
file(SHA256 ${DIR}/first.png first)
file(SHA256 ${DIR}/resumed.png resumed)
if(NOT first STREQUAL resumed)
  message(FATAL_ERROR "the resumed picture differs from the saved render's")
endif()
# a render data file that is not one is refused, with a message and a failure
file(WRITE ${DIR}/broken.cdz "CDX303 not a render")
execute_process(COMMAND ${BENCH} ${MODEL} --resume ${DIR}/broken.cdz --out ${DIR}/broken.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS ${DIR}/broken.png)
  message(FATAL_ERROR "a broken render data file was taken")
endif()
file(REMOVE_RECURSE ${DIR})
