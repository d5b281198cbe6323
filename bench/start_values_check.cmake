# The render tool starts from what the window starts from and keeps what the
# settings file gives: the model settings of the settings store (the one
# list every program takes), the model's own settings step (its lights, its
# section cuts), a video quality of the file kept to the end, and for a value
# the file refuses what the load would have given it without the line (the
# lighting, one side of the render size).
#   cmake -DBENCH=<render_bench> -DSAMPLES=<samples folder> -DDIR=<scratch folder> -P start_values_check.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/config)
set(ENV{CANDELORIX_CONFIG_DIR} ${DIR}/config)
file(COPY ${SAMPLES}/sample.cmz ${SAMPLES}/sample_textures DESTINATION ${DIR})
file(WRITE ${DIR}/config/Candelorix4.reg
     "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n\"MaxPathDepth\"=dword:00000005\n\"AVI_FPS\"=dword:00000007\n")

# Renders MODEL for one pass and saves its render data as NAME.cdz; OUT gets
# what it printed, SETTINGS the render's own settings.
function(render model name out settings)
  execute_process(COMMAND ${BENCH} ${model} --passes 1 --threads 1 --save-data ${DIR}/${name}.cdz
                  RESULT_VARIABLE rc OUTPUT_VARIABLE printed ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${DIR}/${name}.cdz.cfg)
    message(FATAL_ERROR "${name}: the render failed (${rc}): ${err}")
  endif()
  file(READ ${DIR}/${name}.cdz.cfg text)
  set(${out} "${printed}" PARENT_SCOPE)
  set(${settings} "\n${text}" PARENT_SCOPE)
endfunction()

function(expect settings line what)
  if(NOT settings MATCHES "\n${line}[\r\n]")
    message(FATAL_ERROR "${what}: no \"${line}\" in the render's settings:${settings}")
  endif()
endfunction()

# the model alone: the store's depth and frame rate, the section cuts the
# window gives a model with section planes
render(${DIR}/sample.cmz plain printed settings)
expect("${settings}" "MaxPathDepth = 5" "the store's trace depth")
expect("${settings}" "FramesPerSec = 7" "the store's frame rate")
expect("${settings}" "SectionCuts = -1" "the section cuts of a model with section planes")

# its settings file as the window saves it, without its lighting line, with
# a video quality of its own: the lighting the model gets, the quality kept
string(REGEX REPLACE "\nLighting = [^\r\n]*\r?\n" "\n" without "${settings}")
string(REGEX REPLACE "\nVideoQuality = [^\r\n]*" "\nVideoQuality = 55" without "${without}")
string(SUBSTRING "${without}" 1 -1 without)
file(WRITE ${DIR}/sample.cfg "${without}")
render(${DIR}/sample.cmz nolighting printed settings)
expect("${settings}" "VideoQuality = 55" "the settings file's video quality")
string(REGEX MATCH "lighting=[^ ]*" lightingWithout "${printed}")
# the lights the model's own step chose, as the window's worker chooses them
# before the file is read: the sun of the model's place and time
if(NOT lightingWithout MATCHES "Sun")
  message(FATAL_ERROR "without its lighting line the model renders with ${lightingWithout}, no sun (${lighting} alone)")
endif()

# the same with a lighting line it refuses: the lighting without the line
file(WRITE ${DIR}/sample.cfg "Lighting = Bogus+Stuff\r\n${without}")
render(${DIR}/sample.cmz bogus printed settings)
string(REGEX MATCH "lighting=[^ ]*" lightingBogus "${printed}")
if(NOT lightingBogus STREQUAL lightingWithout)
  message(FATAL_ERROR "a refused lighting line renders with ${lightingBogus}, not ${lightingWithout}")
endif()

# an OBJ model whose settings give one side of the render size and refuse
# the other: the side given, and the other as it stands (the tool's 640 x 480)
file(WRITE ${DIR}/wedge.obj "v 0.5 0.25 0\nv 2 0 0.75\nv 0 3 0.5\nv 1 1 5\nf 1 2 3\nf 1 3 4\nf 2 4 3\n")
file(WRITE ${DIR}/wedge.cfg "ViewWidth = 320\r\nViewHeight = abc\r\n")
render(${DIR}/wedge.obj wedge printed settings)
if(NOT printed MATCHES " width=320 height=480 ")
  message(FATAL_ERROR "one side refused: the render is not 320 x 480: ${printed}")
endif()
