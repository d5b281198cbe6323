# render_bench never writes an output over a file the run reads, and says a
# picture type no writer knows before it renders: each case below fails at
# once (no pass is rendered), names both files, and leaves the model byte for
# byte. Once `--save-data m.cmz` replaced the 105 KB model with 12.8 KB of
# render data without a word, and `--out a.webp` rendered every pass first.
#   cmake -DBENCH=<render_bench> -DMODEL=<model> -DDIR=<scratch folder> -P outputs_check.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/config ${DIR}/sub)
set(ENV{CANDELORIX_CONFIG_DIR} ${DIR}/config)
file(COPY_FILE ${MODEL} ${DIR}/m.cmz)
file(SHA256 ${DIR}/m.cmz before)
file(CREATE_LINK m.cmz ${DIR}/link.png SYMBOLIC)
file(CREATE_LINK ${DIR}/m.cmz ${DIR}/hard.cdz)
file(WRITE ${DIR}/m.cfg "ViewWidth = 8\r\n")

# (options, what stderr must say)
set(cases
  "--save-data|${DIR}/m.cmz" "Cannot save \"${DIR}/m.cmz\": it is the model file \"${DIR}/m.cmz\" itself."
  "--save-data|${DIR}/hard.cdz" "Cannot save \"${DIR}/hard.cdz\": it is the model file \"${DIR}/m.cmz\" itself."
  "--out|${DIR}/link.png" "Cannot save \"${DIR}/link.png\": it is the model file \"${DIR}/m.cmz\" itself."
  "--pfm|${DIR}/sub/../m.cmz" "it is the model file \"${DIR}/m.cmz\" itself."
  "--save-data|${DIR}/m" "Cannot save \"${DIR}/m.cfg\": it is the model settings file \"${DIR}/m.cfg\" itself."
  "--out|${DIR}/a.webp" "no image format for ${DIR}/a.webp")
list(LENGTH cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} options)
  list(GET cases ${j} told)
  string(REPLACE "|" ";" options "${options}")
  execute_process(COMMAND ${BENCH} ${DIR}/m.cmz --width 8 --height 6 --passes 100000 ${options}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  string(FIND "${err}" "${told}" at)
  if(rc EQUAL 0 OR at LESS 0 OR out MATCHES "passes=")
    message(FATAL_ERROR "${options}: not refused before rendering (${rc}):\n${out}\n${err}")
  endif()
  file(SHA256 ${DIR}/m.cmz after)
  if(NOT after STREQUAL before OR NOT IS_SYMLINK ${DIR}/link.png)
    message(FATAL_ERROR "${options}: the model or its link changed")
  endif()
endforeach()
