# The render tool tells what the settings store holds that it cannot take
# and leaves the store as the user wrote it: every value refused is said on
# standard error with why, at every run, and no line of the store is
# changed (nor a missing value's default added).
#   cmake -DBENCH=<render_bench> -DMODEL=<model> -DDIR=<scratch folder> -P store_kept_check.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(ENV{CANDELORIX_CONFIG_DIR} ${DIR})
set(store "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n\"MaxPathDepth\"=dword:00000063\n\"AVI_FPS\"=\"abc\"\n\"MinSamples\"=\"0x10\"\n\"AVIQuality\"=\"ab\"\n\"AVIQuality\"=\"9\"\n\"ModelUnitOBJ\"=dword:00000009\n")
file(WRITE ${DIR}/Candelorix4.reg "${store}")
set(told
    "\"MaxPathDepth\"=dword:00000063 (outside 0 to 12)"
    "\"AVI_FPS\"=\"abc\" (not a whole number)"
    "\"MinSamples\"=\"0x10\" (not a whole number)"
    "\"AVIQuality\"=\"ab\" (not a whole number)"
    "\"ModelUnitOBJ\"=dword:00000009 (outside 0 to 4)")
foreach(run 1 2)
  execute_process(COMMAND ${BENCH} ${MODEL} --info RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run}: the render tool failed (${rc}): ${err}")
  endif()
  foreach(line IN LISTS told)
    string(FIND "${err}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "run ${run}: \"${line}\" not told on standard error:\n${err}")
    endif()
  endforeach()
  string(FIND "${err}" "given already" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "run ${run}: the value taken was told as given already:\n${err}")
  endif()
  file(READ ${DIR}/Candelorix4.reg now)
  if(NOT now STREQUAL store)
    message(FATAL_ERROR "run ${run}: the store was changed:\n${now}")
  endif()
endforeach()
