# render_bench --save-data writes the render's own settings beside the render
# data, as the program's save does, so that the program opens an OBJ render in
# the unit and with the axes it was made with. An older settings file of that
# name (another render's) is replaced; where the new one cannot be written,
# neither file is, the earlier ones stay and the failure is told.
#   cmake -DBENCH=<render_bench> -DDIR=<scratch folder> -P save_data_check.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/config)
set(ENV{CANDELORIX_CONFIG_DIR} ${DIR}/config)
file(WRITE ${DIR}/wedge.obj "v 0.5 0.25 0\nv 2 0 0.75\nv 0 3 0.5\nv 1 1 5\nf 1 2 3\nf 1 3 4\nf 2 4 3\n")
# the unit and the axes the model was opened with, saved with its settings
file(WRITE ${DIR}/wedge.cfg "ModelUnit = 4\r\nSwapYZ = -1\r\n")
# an earlier render's settings under the name the new render data gets
set(stale "ModelUnit = 0\r\nSwapYZ = 0\r\n")

file(WRITE ${DIR}/render.cdz.cfg "${stale}")
execute_process(COMMAND ${BENCH} ${DIR}/wedge.obj --width 8 --height 6 --passes 1 --threads 1
                        --save-data ${DIR}/render.cdz
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${DIR}/render.cdz)
  message(FATAL_ERROR "the render data was not written (${rc}): ${err}")
endif()
file(READ ${DIR}/render.cdz.cfg settings)
set(lines "\n${settings}") # each line after a line feed
if(NOT lines MATCHES "\nModelUnit = 4[\r\n]" OR NOT lines MATCHES "\nSwapYZ = -1[\r\n]")
  message(FATAL_ERROR "the render's settings do not name metres and swapped axes:\n${settings}\n${err}")
endif()
if(NOT err MATCHES "render_bench: wrote [^\n]*render\\.cdz\\.cfg\n")
  message(FATAL_ERROR "the settings written are not told: ${err}")
endif()

# Resumed after the model's settings were saved in inches: the render goes on
# in metres, the unit its geometry was read in, and saves it so.
file(WRITE ${DIR}/wedge.cfg "ModelUnit = 0\r\nSwapYZ = -1\r\n")
execute_process(COMMAND ${BENCH} ${DIR}/wedge.obj --resume ${DIR}/render.cdz --passes 1 --threads 1
                        --save-data ${DIR}/resumed.cdz
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${DIR}/resumed.cdz.cfg)
  message(FATAL_ERROR "the resumed render data was not written (${rc}): ${err}")
endif()
file(READ ${DIR}/resumed.cdz.cfg settings)
set(lines "\n${settings}")
if(NOT lines MATCHES "\nModelUnit = 4[\r\n]")
  message(FATAL_ERROR "the resumed render's settings do not name metres:\n${settings}\n${err}")
endif()

# Files held to 1 KB (512 bytes under some shells): the render data of one
# pixel fits, its settings do not. Neither is written; the earlier settings
# stay as they were.
file(WRITE ${DIR}/small.cdz.cfg "${stale}")
file(SHA256 ${DIR}/small.cdz.cfg earlier)
execute_process(COMMAND sh -c "trap '' XFSZ; ulimit -f 1 && exec \"$0\" \"$@\"" ${BENCH} ${DIR}/wedge.obj
                        --width 1 --height 1 --passes 1 --threads 1 --save-data ${DIR}/small.cdz
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS ${DIR}/small.cdz)
  message(FATAL_ERROR "render data was written without its settings (${rc}): ${err}")
endif()
file(SHA256 ${DIR}/small.cdz.cfg now)
if(NOT now STREQUAL earlier)
  file(READ ${DIR}/small.cdz.cfg settings)
  message(FATAL_ERROR "the earlier settings were not kept:\n${settings}\n${err}")
endif()
if(NOT err MATCHES "Cannot save [^\n]*small\\.cdz\\.cfg[^\n]*was kept as it was")
  message(FATAL_ERROR "the failure is not told: ${err}")
endif()
file(REMOVE_RECURSE ${DIR})
