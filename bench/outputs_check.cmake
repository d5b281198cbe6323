# render_bench never writes an output over a file the run reads (the model,
# its settings, a texture: by name, link, hard link or ".."), and says a
# picture type no writer knows before it renders: each case below fails at
# once (no pass is rendered), names both files, and leaves the model and its
# texture byte for byte. Once `--save-data m.cmz` replaced the 105 KB model with 12.8 KB of
# render data without a word, and `--out a.webp` rendered every pass first.
#   cmake -DBENCH=<render_bench> -DMODEL=<model> -DDIR=<scratch folder> -P outputs_check.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/config ${DIR}/sub)
set(ENV{CANDELORIX_CONFIG_DIR} ${DIR}/config)
file(COPY_FILE ${MODEL} ${DIR}/m.cmz)
get_filename_component(models ${MODEL} DIRECTORY)
file(COPY ${models}/sample_textures DESTINATION ${DIR})
set(texture ${DIR}/sample_textures/Oak_Floor.png)
file(SHA256 ${DIR}/m.cmz before)
file(SHA256 ${texture} textureBefore)
file(CREATE_LINK m.cmz ${DIR}/link.png SYMBOLIC)
file(CREATE_LINK ${DIR}/m.cmz ${DIR}/hard.cdz)
file(CREATE_LINK sample_textures/Oak_Floor.png ${DIR}/texture-link.png SYMBOLIC)
file(CREATE_LINK ${texture} ${DIR}/texture-hard.cdz)
file(WRITE ${DIR}/m.cfg "ViewWidth = 8\r\n")

# (options, what stderr must say)
set(cases
  "--save-data|${DIR}/m.cmz" "Cannot save \"${DIR}/m.cmz\": it is the model file \"${DIR}/m.cmz\" itself."
  "--save-data|${DIR}/hard.cdz" "Cannot save \"${DIR}/hard.cdz\": it is the model file \"${DIR}/m.cmz\" itself."
  "--out|${DIR}/link.png" "Cannot save \"${DIR}/link.png\": it is the model file \"${DIR}/m.cmz\" itself."
  "--pfm|${DIR}/sub/../m.cmz" "it is the model file \"${DIR}/m.cmz\" itself."
  "--save-data|${DIR}/m" "Cannot save \"${DIR}/m.cfg\": it is the model settings file \"${DIR}/m.cfg\" itself."
  "--out|${texture}" "Cannot save \"${texture}\": it is the texture \"${DIR}/sample_textures/Oak_Floor.png\" itself."
  "--out|${DIR}/texture-link.png" "it is the texture \"${DIR}/sample_textures/Oak_Floor.png\" itself."
  "--save-data|${DIR}/texture-hard.cdz" "it is the texture \"${DIR}/sample_textures/Oak_Floor.png\" itself."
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
  file(SHA256 ${texture} textureAfter)
  if(NOT after STREQUAL before OR NOT textureAfter STREQUAL textureBefore OR NOT IS_SYMLINK ${DIR}/link.png
     OR NOT IS_SYMLINK ${DIR}/texture-link.png)
    message(FATAL_ERROR "${options}: the model, its texture or a link changed")
  endif()
endforeach()
